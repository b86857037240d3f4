/*
 * Exercises the link between form controls and a settings store, using real widgets, simulated
 * keys and a store on a file in a temporary directory. An edit goes from the control to the store
 * under the bound key, and a change in the store goes back to the controls on that key. Much of
 * the checking concerns the turn-around: showing a stored value must not count as an edit, and
 * storing an edit must not disturb the field being typed in.
 */
#include "windows/SettingsBinder.h"

#include "common/TestSupport.h"
#include "settings/SettingsStore.h"
#include "windows/LimitedPlainTextEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString kKey = QStringLiteral("prefBoundValue");
const QString kOtherKey = QStringLiteral("prefOtherValue");

class SettingsBinderTest : public ::testing::Test
{
protected:
    QTemporaryDir fDir;
    std::unique_ptr<SettingsStore> fStore;
    std::unique_ptr<QWidget> fForm;

    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fStore = std::make_unique<SettingsStore>(settingsPath());
        fForm = std::make_unique<QWidget>();
        new QVBoxLayout(fForm.get());
    }

    // The form goes first, so its controls are destroyed while the store still exists. A test may
    // have reset fStore itself; resetting an empty pointer does nothing.
    void TearDown() override
    {
        fForm.reset();
        fStore.reset();
    }

    QString settingsPath() const { return fDir.filePath(QStringLiteral("Quil-RizudEzivi.plist")); }

    // The layout hands the widget to fForm, which then owns it. A test may still delete it early,
    // since a destroyed child takes itself off its parent.
    template<typename W>
    W *add(W *widget)
    {
        fForm->layout()->addWidget(widget);
        return widget;
    }

    // How often the store announced a change of key.
    static int changesOf(const QSignalSpy &spy, const QString &key)
    {
        int n = 0;
        for (const QList<QVariant> &args : spy)
            n += args.at(0).toString() == key ? 1 : 0;
        return n;
    }
};

// One kind of control: how to make it, what it shows, how a person edits it.
struct ControlCase
{
    const char *name;
    std::function<QWidget *()> make;
    std::function<QVariant(QWidget *)> shown;
    std::function<void(QWidget *)> edit;
    QVariant storedAfterEdit;
    // What the logic writes, which may differ in form from what an edit stores: the spin box row
    // writes the text "42", shows 42, and the store must go on holding the text.
    QVariant written;
    QVariant shownAfterWrite;
    QVariant shownWhenAbsent;
};

QStringList colours()
{
    return {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
}

// The functions of a row belong together, because shown casts without a check to the type that
// make creates. Edits start from the empty state, so one Up key takes a spin box from 0 to 1. The
// last row writes markup and expects it back letter for letter.
std::vector<ControlCase> controlCases()
{
    const auto text = [](QWidget *w) { return QVariant(static_cast<QLineEdit *>(w)->text()); };
    const auto checked = [](QWidget *w) {
        return QVariant(static_cast<QAbstractButton *>(w)->isChecked());
    };
    const auto click = [](QWidget *w) { QTest::keyClick(w, Qt::Key_Space); };
    const auto stepUp = [](QWidget *w) { QTest::keyClick(w, Qt::Key_Up); };
    const auto comboText = [](QWidget *w) {
        return QVariant(static_cast<QComboBox *>(w)->currentText());
    };
    return {
        {"LineEdit", [] { return new QLineEdit; }, text,
         [](QWidget *w) { QTest::keyClicks(w, QStringLiteral("ab")); }, QStringLiteral("ab"),
         QStringLiteral("guest@example.org"), QStringLiteral("guest@example.org"), QString()},
        {"CheckBox", [] { return new QCheckBox; }, checked, click, true, true, true, false},
        {"CheckBoxWithText", [] { return new QCheckBox; }, checked, click, true,
         QStringLiteral("YES"), true, false},
        {"CheckablePushButton",
         [] {
             auto *b = new QPushButton(QStringLiteral("Opt in"));
             b->setCheckable(true);
             return b;
         },
         checked, click, true, qlonglong(1), true, false},
        {"SpinBox",
         [] {
             auto *s = new QSpinBox;
             s->setRange(0, 100);
             return s;
         },
         [](QWidget *w) { return QVariant(static_cast<QSpinBox *>(w)->value()); }, stepUp,
         qlonglong(1), QStringLiteral("42"), 42, 0},
        {"DoubleSpinBox",
         [] {
             auto *s = new QDoubleSpinBox;
             s->setRange(0, 100);
             return s;
         },
         [](QWidget *w) { return QVariant(static_cast<QDoubleSpinBox *>(w)->value()); }, stepUp,
         1.0, 2.5, 2.5, 0.0},
        {"ComboByText",
         [] {
             auto *c = new QComboBox;
             // Adding items to an empty combo box makes the first one current, yet an absent value
             // has to show no item. That is why Down lands on "red" and not on "green".
             c->addItems(colours());
             return c;
         },
         comboText, [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); }, QStringLiteral("red"),
         QStringLiteral("blue"), QStringLiteral("blue"), QString()},
        {"ComboByIndex",
         [] {
             auto *c = new QComboBox;
             c->addItems(colours());
             // With this role the setting is the item's position. An absent value shows index 0,
             // so Down gives 1, and a written text "2" selects "blue".
             c->setProperty("settingsRole", QStringLiteral("index"));
             return c;
         },
         [](QWidget *w) { return QVariant(static_cast<QComboBox *>(w)->currentIndex()); },
         [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); }, qlonglong(1), QStringLiteral("2"), 2,
         0},
        {"ComboByValue",
         [] {
             auto *c = new QComboBox;
             c->addItems({QStringLiteral("The e-mail form"), QStringLiteral("The pledge form")});
             c->setProperty("settingsRole", QStringLiteral("value"));
             // Paired with the items by position: "pledge" is second here, so it shows "The pledge
             // form", and choosing the first item stores "email".
             c->setProperty("settingsValues",
                            QStringList{QStringLiteral("email"), QStringLiteral("pledge")});
             return c;
         },
         comboText, [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); }, QStringLiteral("email"),
         QStringLiteral("pledge"), QStringLiteral("The pledge form"), QString()},
        {"EditableCombo",
         [] {
             auto *c = new QComboBox;
             c->setEditable(true);
             c->addItems(colours());
             return c;
         },
         comboText, [](QWidget *w) { QTest::keyClicks(w, QStringLiteral("teal")); },
         QStringLiteral("teal"), QStringLiteral("green"), QStringLiteral("green"), QString()},
        {"PlainTextEdit", [] { return new QPlainTextEdit; },
         [](QWidget *w) { return QVariant(static_cast<QPlainTextEdit *>(w)->toPlainText()); },
         [](QWidget *w) { QTest::keyClicks(w, QStringLiteral("hi")); }, QStringLiteral("hi"),
         QStringLiteral("I pledge\nto walk him daily"),
         QStringLiteral("I pledge\nto walk him daily"), QString()},
        {"PlainTextEditByLines",
         [] {
             auto *e = new QPlainTextEdit;
             // With this role a line break is a newline in the control and U+2028 in the store, so
             // typing a, Return, b stores the two letters with U+2028 between them.
             e->setProperty("settingsRole", QStringLiteral("lines"));
             return e;
         },
         [](QWidget *w) { return QVariant(static_cast<QPlainTextEdit *>(w)->toPlainText()); },
         [](QWidget *w) {
             QTest::keyClicks(w, QStringLiteral("a"));
             QTest::keyClick(w, Qt::Key_Return);
             QTest::keyClicks(w, QStringLiteral("b"));
         },
         QStringLiteral("a\u2028b"), QStringLiteral("Owner: %@\u2028Owned for: %@"),
         QStringLiteral("Owner: %@\nOwned for: %@"), QString()},
        {"TextEdit", [] { return new QTextEdit; },
         [](QWidget *w) { return QVariant(static_cast<QTextEdit *>(w)->toPlainText()); },
         [](QWidget *w) { QTest::keyClicks(w, QStringLiteral("hi")); }, QStringLiteral("hi"),
         QStringLiteral("<b>not markup</b>"), QStringLiteral("<b>not markup</b>"), QString()},
    };
}

TEST_F(SettingsBinderTest, EveryKindOfControlEditsItsValueAndShowsTheStoredOne)
{
    for (const ControlCase &c : controlCases()) {
        SCOPED_TRACE(c.name);
        // The store is shared by the whole loop, so the value left by the previous row has to go
        // first.
        fStore->removeObjectForKey(kKey);
        SettingsBinder binder(*fStore);
        QWidget *control = add(c.make());
        fForm->show();
        binder.bind(control, kKey);
        EXPECT_EQ(c.shown(control), c.shownWhenAbsent);
        EXPECT_FALSE(fStore->persistentDomain().contains(kKey)) << "binding wrote the value";

        // A person's edit reaches the store.
        c.edit(control);
        EXPECT_EQ(fStore->objectForKey(kKey), c.storedAfterEdit);

        // A value the logic clears shows as the empty state.
        QSignalSpy spy(fStore.get(), &SettingsStore::valueChanged);
        fStore->removeObjectForKey(kKey);
        EXPECT_EQ(c.shown(control), c.shownWhenAbsent);
        EXPECT_FALSE(fStore->persistentDomain().contains(kKey));

        // A write by the logic shows, and is not written back in the control's own form.
        fStore->setObject(c.written, kKey);
        EXPECT_EQ(c.shown(control), c.shownAfterWrite);
        EXPECT_EQ(fStore->objectForKey(kKey), c.written);
        // One change for the removal and one for the write. A control that wrote its own form
        // back, such as a number 42 for the text "42", would announce a third.
        EXPECT_EQ(changesOf(spy, kKey), 2);
        delete control;
    }
}

TEST_F(SettingsBinderTest, EveryKeystrokeIsStoredOnceAndTheEchoLeavesTheCursorAlone)
{
    SettingsBinder binder(*fStore);
    auto *edit = add(new QLineEdit);
    binder.bind(edit, kKey);
    QSignalSpy spy(fStore.get(), &SettingsStore::valueChanged);

    const QString typed = QStringLiteral("guest@ex");
    for (qsizetype i = 0; i < typed.size(); ++i) {
        QTest::keyClick(edit, typed.at(i).toLatin1());
        // Checked after each key, so storing cannot be put off until the field loses focus: after
        // three keys the store must hold "gue".
        EXPECT_EQ(fStore->stringForKey(kKey), typed.left(i + 1));
    }
    EXPECT_EQ(changesOf(spy, kKey), typed.size());

    // Typing in the middle: the store's echo must not put the cursor at the end.
    edit->setCursorPosition(5);
    QTest::keyClick(edit, 'X');
    EXPECT_EQ(fStore->stringForKey(kKey), QStringLiteral("guestX@ex"));
    // The X goes in at 5 and leaves the cursor at 6. Calling setText with the echo would move it
    // to 9, the end, and clear the undo history, which the next check looks for.
    EXPECT_EQ(edit->cursorPosition(), 6);
    EXPECT_TRUE(edit->isUndoAvailable());

    // Neither an unrelated change nor the logic storing the same text again touches the field.
    edit->setSelection(1, 3);
    fStore->setObject(QStringLiteral("other"), kOtherKey);
    fStore->setObject(QStringLiteral("guestX@ex"), kKey);
    fStore->registerDefaults({{kOtherKey, QStringLiteral("x")}});
    // setText also drops a selection, so the three characters from position 1 still being selected
    // shows that the text was not set again.
    EXPECT_EQ(edit->selectionStart(), 1);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("ues"));
    EXPECT_TRUE(edit->isUndoAvailable());
}

// A control alters a value it cannot hold, and its change signal looks the same as for a person's
// edit. If the binder took it for one, merely showing a setting would overwrite it.
TEST_F(SettingsBinderTest, ValuesTheControlCannotShowExactlyStayAsStored)
{
    struct Case
    {
        const char *name;
        std::function<QWidget *()> make;
        QVariant stored;
    };
    const std::vector<Case> cases = {
        {"SpinBoxAboveItsRange",
         [] {
             auto *s = new QSpinBox;
             // 500 would be clamped to 10, and 10 must not replace it in the store.
             s->setRange(0, 10);
             return s;
         },
         qlonglong(500)},
        {"DoubleSpinBoxWithMoreDecimals", [] { return new QDoubleSpinBox; }, 1.23456},
        {"LineEditLongerThanItsLimit",
         [] {
             auto *e = new QLineEdit;
             e->setMaxLength(3);
             return e;
         },
         QStringLiteral("abcdef")},
        {"ComboWithoutThatItem",
         [] {
             auto *c = new QComboBox;
             c->addItems(colours());
             return c;
         },
         QStringLiteral("purple")},
        {"ComboIndexOutOfRange",
         [] {
             auto *c = new QComboBox;
             c->addItems(colours());
             c->setProperty("settingsRole", QStringLiteral("index"));
             return c;
         },
         qlonglong(7)},
        {"CheckBoxWithNumericText", [] { return new QCheckBox; }, QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsBinder binder(*fStore);
        std::unique_ptr<QWidget> control(c.make());
        binder.bind(control.get(), kKey);
        fStore->setObject(c.stored, kKey);
        EXPECT_EQ(fStore->objectForKey(kKey), c.stored);
        // Also when the value comes from the factory defaults.
        fStore->removeObjectForKey(kKey);
        fStore->registerDefaults({{kKey, c.stored}});
        // A default does not count as a stored value, so the key can only appear here if the
        // control wrote its own version back.
        EXPECT_FALSE(fStore->persistentDomain().contains(kKey));
        // Cleared so that the next row binds to a key without a default.
        fStore->registerDefaults({});
    }
}

TEST_F(SettingsBinderTest, ControlsOnTheSameKeyStayInStep)
{
    SettingsBinder binder(*fStore);
    auto *first = add(new QLineEdit);
    auto *second = add(new QLineEdit);
    auto *box = add(new QCheckBox);
    binder.bind(first, kKey);
    binder.bind(second, kKey);
    binder.bind(box, kKey);
    QTest::keyClicks(first, QStringLiteral("yes"));
    EXPECT_EQ(second->text(), QStringLiteral("yes"));
    // The check box follows the typed text, but its own toggling must not replace "yes" with true,
    // which the last check covers.
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(fStore->objectForKey(kKey), QStringLiteral("yes"));
}

TEST_F(SettingsBinderTest, AValueLongerThanItsFieldShowsCutAndTheSettingKeepsItUntilAnEdit)
{
    DiagnosticCapture diagnostics;
    SettingsBinder binder(*fStore);
    // An address and a list of addresses on one setting, and a text of lines.
    auto *address = add(new QLineEdit);
    address->setMaxLength(254);
    auto *list = add(new QLineEdit);
    list->setMaxLength(4096);
    auto *pledge = add(new LimitedPlainTextEdit);
    pledge->setMaxLength(4000);
    pledge->setProperty("settingsRole", QStringLiteral("lines"));
    binder.bind(address, kKey);
    binder.bind(list, kKey);
    binder.bind(pledge, kOtherKey);
    const auto cutLines = [&] {
        int n = 0;
        for (const QString &line : diagnostics.lines())
            n += line.contains(QStringLiteral("more than its field")) ? 1 : 0;
        return n;
    };

    // As a write from a shell would bring them.
    const QString huge = QString(1'000'000, u'a');
    fStore->setObject(huge, kKey);
    QString lines;
    while (lines.size() < 1'000'000)
        lines += QStringLiteral("I pledge") + QChar::LineSeparator;
    fStore->setObject(lines, kOtherKey);
    EXPECT_EQ(address->text(), huge.left(254));
    EXPECT_EQ(list->text(), huge.left(4096));
    // Separator and newline are one character each, so the cut at 4000 falls at the same place in
    // the stored and the shown form.
    EXPECT_EQ(pledge->toPlainText(),
              QString(lines).replace(QChar::LineSeparator, u'\n').left(4000));
    EXPECT_EQ(fStore->stringForKey(kKey), huge);
    EXPECT_EQ(fStore->stringForKey(kOtherKey), lines);
    EXPECT_EQ(cutLines(), 3);
    // Still too long: nothing more to say.
    fStore->setObject(huge + u'b', kKey);
    EXPECT_EQ(cutLines(), 3);

    // An edit stores what the field holds; the other field on the setting follows.
    address->end(false);
    QTest::keyClick(address, Qt::Key_Backspace);
    // Backspace takes the 254 shown characters to 253, and those replace the million in the store.
    // 253 also fits list, so it is no longer cut.
    EXPECT_EQ(fStore->stringForKey(kKey), huge.left(253));
    EXPECT_EQ(list->text(), huge.left(253));
    pledge->moveCursor(QTextCursor::End);
    QTest::keyClick(pledge, Qt::Key_Backspace);
    EXPECT_EQ(fStore->stringForKey(kOtherKey), lines.left(3999));
    // Cut again later: said again.
    fStore->setObject(huge, kKey);
    // Address and list both showed a whole value in between, so both report once more: 3 + 2 = 5.
    // Pledge is on the other key and stays silent.
    EXPECT_EQ(cutLines(), 5);
}

TEST_F(SettingsBinderTest, TextTheStoreRefusesIsNotLeftInTheField)
{
    DiagnosticCapture diagnostics;
    SettingsBinder binder(*fStore);
    auto *edit = add(new QLineEdit);
    binder.bind(edit, kKey);
    QTest::keyClicks(edit, QStringLiteral("ok"));
    // As a paste would: a control character the settings file cannot hold.
    edit->insert(QStringLiteral("\x01"));
    // The store turns the new text down and keeps "ok", so the field has to return to it;
    // otherwise it would show something that was never saved.
    EXPECT_EQ(fStore->stringForKey(kKey), QStringLiteral("ok"));
    EXPECT_EQ(edit->text(), QStringLiteral("ok"));
    EXPECT_TRUE(diagnostics.contains(kKey));
}

TEST_F(SettingsBinderTest, TreeBindsEveryControlThatNamesAKey)
{
    DiagnosticCapture diagnostics;
    SettingsBinder binder(*fStore);
    fStore->setObject(QStringLiteral("shown"), kKey);
    fStore->setBool(true, kOtherKey);

    // The root is itself a control with a key, and the others sit below a plain widget, so neither
    // the root nor the deeper level may be passed over.
    auto *rootEdit = new QLineEdit;
    rootEdit->setProperty("settingsKey", kKey);
    auto *inner = new QWidget(rootEdit);
    auto *box = new QCheckBox(inner);
    box->setProperty("settingsKey", kOtherKey);
    auto *plain = new QLineEdit(inner);
    auto *label = new QLabel(inner);
    // The label names a key but offers nothing to edit. Its object name is what lets the
    // diagnostic say which widget was left unbound.
    label->setObjectName(QStringLiteral("ibHeading"));
    label->setProperty("settingsKey", QStringLiteral("prefHeading"));
    std::unique_ptr<QWidget> root(rootEdit);

    binder.bindTree(root.get());
    EXPECT_EQ(rootEdit->text(), QStringLiteral("shown"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(binder.keyOf(box), kOtherKey);
    EXPECT_EQ(binder.keyOf(plain), QString());
    EXPECT_EQ(binder.keyOf(label), QString());
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("ibHeading")));

    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(fStore->boolForKey(kOtherKey));
    QTest::keyClicks(plain, QStringLiteral("free"));
    // Just the two keys set at the start: switching the box off stores false and does not remove
    // its key, and typing in plain stores nothing.
    EXPECT_EQ(fStore->persistentDomain().size(), 2);
}

TEST_F(SettingsBinderTest, RebindingMovesTheControlToTheNewKey)
{
    SettingsBinder binder(*fStore);
    auto *edit = add(new QLineEdit);
    binder.bind(edit, kKey);
    fStore->setObject(QStringLiteral("new"), kOtherKey);
    binder.bind(edit, kOtherKey);
    EXPECT_EQ(edit->text(), QStringLiteral("new"));
    // Showing "new" left the cursor at its end, so the typed letters make "newer"; the old key
    // must get nothing from this.
    QTest::keyClicks(edit, QStringLiteral("er"));
    EXPECT_EQ(fStore->stringForKey(kOtherKey), QStringLiteral("newer"));
    EXPECT_FALSE(fStore->persistentDomain().contains(kKey));
    fStore->setObject(QStringLiteral("old key"), kKey);
    EXPECT_EQ(edit->text(), QStringLiteral("newer"));
}

TEST_F(SettingsBinderTest, BindingEndsWithTheControlOrTheBinder)
{
    auto binder = std::make_unique<SettingsBinder>(*fStore);
    auto *gone = add(new QLineEdit);
    auto *kept = add(new QLineEdit);
    binder->bind(gone, kKey);
    binder->bind(kept, kOtherKey);
    delete gone;
    fStore->setObject(QStringLiteral("after"), kKey);
    EXPECT_EQ(binder->keyOf(gone), QString());

    binder.reset();
    QTest::keyClicks(kept, QStringLiteral("unbound"));
    EXPECT_FALSE(fStore->persistentDomain().contains(kOtherKey));
    fStore->setObject(QStringLiteral("from logic"), kOtherKey);
    EXPECT_EQ(kept->text(), QStringLiteral("unbound"));

    // A store that goes first leaves its binder's controls editable and unbound.
    SettingsBinder lastBinder(*fStore);
    // Binding replaces "unbound" with the stored "from logic", which is why the final text is
    // "from logic!".
    lastBinder.bind(kept, kOtherKey);
    // The binder outlives its store from here to the end of the test, so neither typing nor the
    // binder's own destruction may reach for the store.
    fStore.reset();
    QTest::keyClicks(kept, QStringLiteral("!"));
    EXPECT_EQ(kept->text(), QStringLiteral("from logic!"));
}

TEST_F(SettingsBinderTest, ChangeWrittenToTheFileByAnotherProgramShows)
{
    SettingsBinder binder(*fStore);
    auto *edit = add(new QLineEdit);
    auto *box = add(new QCheckBox);
    binder.bind(edit, kKey);
    binder.bind(box, kOtherKey);
    // Starts the box checked, so that finding it unchecked later shows the other program's
    // removal. The synchronize below puts this in the file before other opens it.
    fStore->setBool(true, kOtherKey);
    ASSERT_TRUE(fStore->synchronize());

    SettingsStore other(settingsPath());
    other.setObject(QStringLiteral("written elsewhere"), kKey);
    other.removeObjectForKey(kOtherKey);
    ASSERT_TRUE(other.synchronize());

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return edit->text() == QStringLiteral("written elsewhere") && !box->isChecked(); },
        5000));
    // Shown, not taken for an edit made here: a later change by the other program still wins
    // and is not saved over by this store.
    other.setObject(QStringLiteral("second"), kKey);
    ASSERT_TRUE(other.synchronize());
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->text() == QStringLiteral("second"); }, 5000));
    ASSERT_TRUE(fStore->synchronize());
    // A fresh store reads the file itself, so the answer does not come from what either of the
    // first two holds in memory.
    SettingsStore reader(settingsPath());
    EXPECT_EQ(reader.stringForKey(kKey), QStringLiteral("second"));
}

} // namespace
