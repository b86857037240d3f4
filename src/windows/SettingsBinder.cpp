/*
 * Keeps controls and the settings store in step in both directions. A Binding per control, held in
 * fBindings, records the key, the Kind that selects how the value is read and written, and the
 * signal connections. An edit goes through controlEdited() into the store; a change in the store
 * reaches the controls bound to its key through storeChanged() and show(). The binding's showing
 * flag breaks the loop between the two: while show() fills a control, that control's change
 * signals write nothing back.
 */
#include "windows/SettingsBinder.h"

#include "logging/Diagnostics.h"
#include "settings/SettingsStore.h"
#include "windows/LimitedPlainTextEdit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

// How a value travels between control and store. The combo kinds store the shown text, the item's
// position, or a text looked up by position in the combo's value list. PlainTextLines is PlainText
// with its line breaks converted, and RichText is stored without its formatting.
enum class Kind {
    Text,
    Check,
    Integer,
    Real,
    ComboText,
    ComboIndex,
    ComboValue,
    PlainText,
    PlainTextLines,
    RichText
};

const char *const kKeyProperty = "settingsKey";
const char *const kRoleProperty = "settingsRole";
const char *const kValuesProperty = "settingsValues";

// The stored text of each item of a combo that stores values, in item order.
QStringList comboValues(const QComboBox *combo)
{
    return combo->property(kValuesProperty).toStringList();
}

// Line breaks of a text setting whose lines the logic splits at U+2028.
QString storedLines(QString text)
{
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// The inverse of storedLines(). The result has the same '\n' breaks that toPlainText() returns, so
// show() can compare the two texts.
QString shownLines(QString text)
{
    return text.replace(QChar::LineSeparator, QLatin1Char('\n'));
}

// Gives nullopt for a control with no value to bind, such as a button that is not checkable, and
// bind() then refuses it.
std::optional<Kind> kindOf(QWidget *control)
{
    if (qobject_cast<QLineEdit *>(control))
        return Kind::Text;
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->isCheckable() ? std::optional(Kind::Check) : std::nullopt;
    if (qobject_cast<QSpinBox *>(control))
        return Kind::Integer;
    if (qobject_cast<QDoubleSpinBox *>(control))
        return Kind::Real;
    const QString role = control->property(kRoleProperty).toString();
    if (auto *combo = qobject_cast<QComboBox *>(control)) {
        // An editable combo can hold text that matches no item, so it is stored as text whatever
        // its role says.
        if (combo->isEditable())
            return Kind::ComboText;
        if (role == QStringLiteral("index"))
            return Kind::ComboIndex;
        if (role == QStringLiteral("value"))
            return Kind::ComboValue;
        return Kind::ComboText;
    }
    if (qobject_cast<QPlainTextEdit *>(control))
        return role == QStringLiteral("lines") ? Kind::PlainTextLines : Kind::PlainText;
    if (qobject_cast<QTextEdit *>(control))
        return Kind::RichText;
    return std::nullopt;
}

// A stored 3000000000 becomes 2147483647; a plain cast would wrap it to a negative number.
int clampedInt(qlonglong value)
{
    return int(std::clamp<qlonglong>(value, std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max()));
}

} // namespace

// Owned by its entry in fBindings, and for a moment by storeChanged() or a running edit handler.
// When the last owner lets go, the destructor disconnects the signals, which would otherwise stay
// attached, since their context is the binder and not the binding.
struct SettingsBinder::Binding
{
    QPointer<QWidget> control;
    QString key;
    Kind kind = Kind::Text;
    // True while the control is being given the stored value: its change signals then come from
    // the store and are not written back.
    bool showing = false;
    // True while the control shows only the start of a stored value too long for it (said once
    // in a diagnostic line, not at every change of the value).
    bool cut = false;
    std::vector<QMetaObject::Connection> connections;

    // What the control shows of stored, when it takes at most limit characters (none: -1).
    QString fitted(const QString &stored, int limit)
    {
        // With a limit of 10, a stored text of 12 characters is cut and logged once. A later value
        // that fits clears the flag, so the next one that is too long is logged again.
        if (limit < 0 || stored.size() <= limit) {
            cut = false;
            return stored;
        }
        if (!cut) {
            diagWarning(
                QStringLiteral("Setting \"%1\" holds %2 characters, more than its field %3 "
                               "takes: the field shows the first %4, and the setting keeps its "
                               "value until the field is edited")
                    .arg(key)
                    .arg(stored.size())
                    .arg(control ? control->objectName() : QString())
                    .arg(limit));
        }
        cut = true;
        return LimitedPlainTextEdit::cut(stored, limit);
    }

    ~Binding()
    {
        for (const QMetaObject::Connection &c : connections)
            QObject::disconnect(c);
    }
};

SettingsBinder::SettingsBinder(SettingsStore &store, QObject *parent)
    : QObject(parent)
    , fStore(&store)
{
    connect(&store, &SettingsStore::valueChanged, this, &SettingsBinder::storeChanged);
}

SettingsBinder::~SettingsBinder() = default;

void SettingsBinder::bindTree(QWidget *root)
{
    if (!root)
        return;
    // findChildren() searches at every depth but leaves out the root, so the root is added by
    // hand.
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        const QString key = widget->property(kKeyProperty).toString();
        if (!key.isEmpty())
            bind(widget, key);
    }
}

void SettingsBinder::bind(QWidget *control, const QString &key)
{
    if (!control)
        return;
    const std::optional<Kind> kind = kindOf(control);
    if (!kind || key.isEmpty()) {
        diagWarning(QStringLiteral("Control %1 (%2) is not bound to setting \"%3\": %4")
                        .arg(control->objectName(),
                             QString::fromLatin1(control->metaObject()->className()), key,
                             key.isEmpty()
                                 ? QStringLiteral("no settings key")
                                 : QStringLiteral("not a kind of control that edits a value")));
        return;
    }
    // A control has at most one binding, so an earlier one goes, with its connections, before the
    // new ones are made. The refusal above returns before this point and leaves an earlier binding
    // in place.
    unbind(control);

    auto binding = std::make_shared<Binding>();
    binding->control = control;
    binding->key = key;
    binding->kind = *kind;
    // The handlers hold the binding weakly. A strong pointer inside a connection would keep the
    // binding alive, and its destructor, which does the disconnecting, would not run.
    const std::weak_ptr<Binding> weak = binding;
    const auto edited = [this, weak] {
        if (const std::shared_ptr<Binding> b = weak.lock())
            controlEdited(*b);
    };
    auto &c = binding->connections;
    switch (*kind) {
    case Kind::Text:
        c.push_back(
            connect(static_cast<QLineEdit *>(control), &QLineEdit::textChanged, this, edited));
        break;
    case Kind::Check:
        c.push_back(connect(static_cast<QAbstractButton *>(control), &QAbstractButton::toggled,
                            this, edited));
        break;
    case Kind::Integer:
        c.push_back(
            connect(static_cast<QSpinBox *>(control), &QSpinBox::valueChanged, this, edited));
        break;
    case Kind::Real:
        c.push_back(connect(static_cast<QDoubleSpinBox *>(control), &QDoubleSpinBox::valueChanged,
                            this, edited));
        break;
    case Kind::ComboText:
    case Kind::ComboIndex:
    case Kind::ComboValue: {
        auto *combo = static_cast<QComboBox *>(control);
        c.push_back(connect(combo, &QComboBox::currentIndexChanged, this, edited));
        // An editable combo's text changes with every keystroke, not only with the item.
        c.push_back(connect(combo, &QComboBox::editTextChanged, this, edited));
        break;
    }
    case Kind::PlainText:
    case Kind::PlainTextLines:
        c.push_back(connect(static_cast<QPlainTextEdit *>(control), &QPlainTextEdit::textChanged,
                            this, edited));
        break;
    case Kind::RichText:
        c.push_back(
            connect(static_cast<QTextEdit *>(control), &QTextEdit::textChanged, this, edited));
        break;
    }
    // The control is already being destroyed when this runs, so its address serves only as the key
    // of the entry to remove.
    c.push_back(connect(control, &QObject::destroyed, this,
                        [this, control] { fBindings.remove(control); }));
    // The connections are live by now, but the showing flag keeps this first fill from being
    // stored as an edit.
    fBindings.insert(control, binding);
    show(*binding);
}

QString SettingsBinder::keyOf(const QWidget *control) const
{
    const std::shared_ptr<Binding> binding = fBindings.value(control);
    return binding ? binding->key : QString();
}

void SettingsBinder::unbind(QWidget *control)
{
    fBindings.remove(control);
}

void SettingsBinder::storeChanged(const QString &key)
{
    // Copied first: showing a value runs the control's own signals, whose other receivers may
    // bind or unbind controls.
    std::vector<std::shared_ptr<Binding>> affected;
    for (const std::shared_ptr<Binding> &binding : std::as_const(fBindings))
        if (binding->key == key)
            affected.push_back(binding);
    // A binding removed during this loop stays alive through the copied pointers, and show()
    // returns early if its control is gone.
    for (const std::shared_ptr<Binding> &binding : affected)
        show(*binding);
}

void SettingsBinder::controlEdited(Binding &binding)
{
    QWidget *control = binding.control;
    if (binding.showing || !control || !fStore)
        return;
    SettingsStore &store = *fStore;
    const QString &key = binding.key;
    switch (binding.kind) {
    case Kind::Text:
        store.setObject(static_cast<QLineEdit *>(control)->text(), key);
        break;
    case Kind::Check:
        store.setBool(static_cast<QAbstractButton *>(control)->isChecked(), key);
        break;
    case Kind::Integer:
        store.setInteger(static_cast<QSpinBox *>(control)->value(), key);
        break;
    case Kind::Real:
        store.setDouble(static_cast<QDoubleSpinBox *>(control)->value(), key);
        break;
    case Kind::ComboText:
        store.setObject(static_cast<QComboBox *>(control)->currentText(), key);
        break;
    case Kind::ComboIndex:
        store.setInteger(static_cast<QComboBox *>(control)->currentIndex(), key);
        break;
    case Kind::ComboValue: {
        auto *combo = static_cast<QComboBox *>(control);
        const QStringList values = comboValues(combo);
        const int index = combo->currentIndex();
        // With no item selected, or an item beyond the value list, nothing is stored, and the
        // show() at the end restores the selection that matches the store.
        if (index >= 0 && index < values.size())
            store.setObject(values.at(index), key);
        break;
    }
    case Kind::PlainText:
        store.setObject(static_cast<QPlainTextEdit *>(control)->toPlainText(), key);
        break;
    case Kind::PlainTextLines:
        store.setObject(storedLines(static_cast<QPlainTextEdit *>(control)->toPlainText()), key);
        break;
    case Kind::RichText:
        store.setObject(static_cast<QTextEdit *>(control)->toPlainText(), key);
        break;
    }
    // A value the store turned away leaves the control showing what is really stored.
    show(binding);
}

void SettingsBinder::show(Binding &binding)
{
    QWidget *control = binding.control;
    if (!control || !fStore || binding.showing)
        return;
    const SettingsStore &store = *fStore;
    const QString &key = binding.key;
    // Cleared only after the switch, so each case has to leave through break. A return in between
    // would leave the flag set, and the control would then neither store edits nor follow the
    // store.
    binding.showing = true;
    // Each control is only touched when it shows something else, so the stored echo of an edit
    // leaves the cursor, the selection and a composition in progress alone.
    switch (binding.kind) {
    case Kind::Text: {
        auto *edit = static_cast<QLineEdit *>(control);
        // Cut to the field's maximum before comparing: setText() would shorten the text anyway,
        // and the comparison would then differ at each call and reset the cursor.
        const QString text = binding.fitted(store.stringForKey(key), edit->maxLength());
        if (edit->text() != text)
            edit->setText(text);
        break;
    }
    case Kind::Check: {
        auto *button = static_cast<QAbstractButton *>(control);
        const bool checked = store.boolForKey(key);
        if (button->isChecked() != checked)
            button->setChecked(checked);
        break;
    }
    case Kind::Integer: {
        auto *spin = static_cast<QSpinBox *>(control);
        // A value outside the spin box's range shows as the nearest limit while the store keeps
        // its own: with a maximum of 99, a stored 500 shows 99.
        const int value = clampedInt(store.integerForKey(key));
        if (spin->value() != value)
            spin->setValue(value);
        break;
    }
    case Kind::Real: {
        auto *spin = static_cast<QDoubleSpinBox *>(control);
        const double value = store.doubleForKey(key);
        // Compared after the spin box's own rounding: with two decimals a stored 0.123 shows as
        // 0.12, which counts as equal and leaves the box alone.
        if (spin->value() != spin->valueFromText(spin->textFromValue(value)))
            spin->setValue(value);
        break;
    }
    case Kind::ComboText: {
        auto *combo = static_cast<QComboBox *>(control);
        const QString text = store.stringForKey(key);
        if (combo->currentText() != text) {
            // Without a matching item, a fixed combo gets index -1 and shows no selection, while
            // an editable one takes the stored text into its edit field below.
            const int index = combo->findText(text);
            if (index >= 0 || !combo->isEditable())
                combo->setCurrentIndex(index);
            if (combo->isEditable() && combo->currentText() != text)
                combo->setEditText(text);
        }
        break;
    }
    case Kind::ComboIndex: {
        auto *combo = static_cast<QComboBox *>(control);
        const qlonglong stored = store.integerForKey(key);
        // With three items, a stored 0 to 2 selects one and a stored 3 or -2 selects none. The
        // range is checked before narrowing to int, so a huge value cannot wrap into a valid
        // index.
        const int index = stored >= 0 && stored < combo->count() ? int(stored) : -1;
        if (combo->currentIndex() != index)
            combo->setCurrentIndex(index);
        break;
    }
    case Kind::ComboValue: {
        auto *combo = static_cast<QComboBox *>(control);
        const int found = int(comboValues(combo).indexOf(store.stringForKey(key)));
        // An unlisted value is found at -1 and selects nothing, and so does a listed one with no
        // item at its position: with two items, a value found at 2 gives -1.
        const int index = found < combo->count() ? found : -1;
        if (combo->currentIndex() != index)
            combo->setCurrentIndex(index);
        break;
    }
    case Kind::PlainText:
    case Kind::PlainTextLines: {
        auto *edit = static_cast<QPlainTextEdit *>(control);
        QString text = store.stringForKey(key);
        if (binding.kind == Kind::PlainTextLines)
            text = shownLines(text);
        const auto *limited = qobject_cast<const LimitedPlainTextEdit *>(edit);
        // A plain QPlainTextEdit has no limit of its own, so -1 is passed and the text is shown
        // whole.
        text = binding.fitted(text, limited ? limited->maxLength() : -1);
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
        break;
    }
    case Kind::RichText: {
        auto *edit = static_cast<QTextEdit *>(control);
        const QString text = store.stringForKey(key);
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
        break;
    }
    }
    binding.showing = false;
}
