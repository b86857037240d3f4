#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;
class SettingsStore;

// Keeps form controls and settings values in step both ways, so the logic only ever reads and
// writes the store. A user's edit is written at once (every keystroke); a change of the value in
// the store (a write by the logic, a removal, a new registration, a change another program made
// to the settings file) shows in the control. Nothing is written back while a control shows a
// value that came from the store, and a control that already shows the stored value is left
// alone, so a line edit keeps its cursor, selection, undo history and input-method composition.
//
// Controls and what they show:
//   QLineEdit                   text (stringForKey; absent: empty)
//   QAbstractButton, checkable  checked (boolForKey, so "YES" or 1 checks it)
//   QSpinBox                    integer (integerForKey; absent: 0, clamped to the range)
//   QDoubleSpinBox              real (doubleForKey)
//   QComboBox                   editable: its text; otherwise the item with the stored text
//                               (none when no item has it), or, with the dynamic property
//                               "settingsRole" = "index", the item at the stored index
//                               (none when there is no such item), or, with "settingsRole" =
//                               "value", the item whose text in the dynamic property
//                               "settingsValues" (a list of texts, one per item) is stored, so
//                               the items can say more than the stored word
//   QPlainTextEdit, QTextEdit   plain text; a QPlainTextEdit with "settingsRole" = "lines" shows
//                               each line separator (U+2028) of the text as a line break and
//                               stores line breaks as line separators
// An edit is written as text (setObject), setBool, setInteger or setDouble. Text the store turns
// away (a character the settings file cannot hold) leaves the control showing the stored value.
//
// A stored text longer than its field takes (a QLineEdit's maxLength, a LimitedPlainTextEdit's)
// shows as its first characters up to that length, which is quick whatever the stored size; the
// setting itself keeps its whole value, since showing never writes, until the field is edited
// (an edit stores what the field holds). A diagnostic line says so once each time it starts.
// Fields of different lengths may share a setting (the e-mail address and the pledge form's list
// of addresses): each shows what it can, and none cuts the value for the others.
//
// A binding ends when its control or the binder goes. Main thread only.
class SettingsBinder : public QObject
{
    Q_OBJECT

public:
    explicit SettingsBinder(SettingsStore &store, QObject *parent = nullptr);
    ~SettingsBinder() override;

    // Binds root and every descendant widget that carries the dynamic property "settingsKey"
    // (a non-empty text). A control of a kind listed above is bound; any other writes a
    // diagnostic line and is left alone.
    void bindTree(QWidget *root);

    // Binds one control to key (also used for controls built in code) and shows the stored
    // value at once. Binding a bound control again moves it to the new key.
    void bind(QWidget *control, const QString &key);

    // The key control is bound to here, or empty text.
    QString keyOf(const QWidget *control) const;

private:
    struct Binding;

    void unbind(QWidget *control);
    void storeChanged(const QString &key);
    void controlEdited(Binding &binding);
    void show(Binding &binding);

    QPointer<SettingsStore> fStore;
    QHash<const QWidget *, std::shared_ptr<Binding>> fBindings;
};
