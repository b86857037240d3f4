#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class SettingsStore;

// The preferences page of the locked kiosk: the lockdown of the form's fields
// ("prefKioskLockdown", a bound check box), the mouse pointer ("prefHideCursor", a bound combo
// box: hidden on a touch screen, always hidden, always shown), whether an operator PIN is set, "Set
// PIN…" (a new PIN entered twice in a PIN prompt on the preferences) and "Remove PIN" (shown only
// while a PIN is set).
//
// Object names: "kioskPage", "kioskLockdownCheckBox", "hideCursorComboBox",
// "operatorPinStatusLabel", "setOperatorPinButton", "removeOperatorPinButton".
class KioskPreferencesPage : public QWidget
{
    Q_OBJECT

public:
    explicit KioskPreferencesPage(SettingsStore &store, QWidget *parent = nullptr);

    // Opens the PIN prompt that sets a new PIN.
    void setPin();
    void removePin();
    // The page's last control in the tab order.
    QWidget *lastControl() const;

private:
    void showPinState();

    SettingsStore &fStore;
    QLabel *fStatus = nullptr;
    QPushButton *fRemove = nullptr;
};
