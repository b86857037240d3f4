#pragma once

#include "settings/OperatorPin.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The operator's PIN prompt: a dialog with a masked field and a large digit pad for a thumb
// (the keyboard's digits, Backspace, Return and Escape work too). It asks either for the PIN the
// guard checks, or for a new PIN twice.
//
// Object names: the dialog "operatorPinPrompt" (window title "Operator PIN"), "pinField",
// "pinMessage", "pinKey0" … "pinKey9", "pinBackspaceKey", "pinEnterKey", "pinCancelButton".
class PinPrompt : public QDialog
{
    Q_OBJECT

public:
    enum class Mode { Verify, Choose };

    // Asks for the operator PIN; accepted once guard granted it. purpose: what the PIN opens,
    // shown above the field.
    PinPrompt(const QString &purpose, OperatorPinGuard guard, QWidget *parent = nullptr);
    // Asks for a new PIN and then for the same once more; accepted with chosenPin() once both
    // agree and the PIN is well formed.
    explicit PinPrompt(QWidget *parent = nullptr);
    ~PinPrompt() override;

    Mode mode() const { return fMode; }
    QString chosenPin() const { return fChosen; }
    QLineEdit *field() const { return fField; }
    QLabel *messageLabel() const { return fMessage; }
    // Takes what the field holds, as the enter key does.
    void enter();
    // Reads the lock again (once a second by itself while the prompt is locked).
    void refreshLock();

    static const QString kWindowTitle;

private:
    void setUp();
    void showLock(int seconds);
    void setPadEnabled(bool enabled);

    Mode fMode;
    QString fPurpose;
    std::optional<OperatorPinGuard> fGuard;
    QLineEdit *fField = nullptr;
    QLabel *fMessage = nullptr;
    QList<QPushButton *> fKeys;
    QTimer *fLockTimer = nullptr;
    bool fLocked = false;
    // Choose: the first entry, while the second is asked for.
    std::optional<QString> fFirst;
    QString fChosen;
};

// Puts the operator's actions (quitting, the preferences, the folder choosers) behind the PIN.
namespace OperatorGate {

// Runs granted at once when no operator PIN is set; otherwise once the operator has entered it
// in a PIN prompt, window-modal on parent (application-modal without one). One prompt at a time:
// asking while one is open brings that one forward and drops the new request.
void request(QWidget *parent, const QString &purpose, std::function<void()> granted);
// An operator PIN is set (the standard store).
bool pinIsSet();
// The prompt on show, or null.
PinPrompt *openPrompt();

} // namespace OperatorGate
