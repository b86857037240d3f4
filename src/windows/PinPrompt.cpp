/*
 * Shows a dialog with a masked digit field and a key pad that either checks a PIN against a guard
 * or takes a new PIN twice. Return and the OK key both lead to enter(), which empties the field
 * and then branches on the mode. While the guard reports a lock, a timer reads it again and the
 * pad stays disabled. request() runs an action at once when no PIN is set; otherwise it opens a
 * prompt, remembered in a file-wide pointer, and runs the action from the dialog's finished
 * signal.
 */
#include "windows/PinPrompt.h"

#include "logging/Diagnostics.h"
#include "settings/SettingsStore.h"
#include "windows/Sheets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Keys of at least 12 mm on a kiosk screen of about 100 dpi; text in points, so it follows the
// screen's DPI.
const QString kPromptStyle = QStringLiteral(
    "QDialog#operatorPinPrompt { background-color: #ffffff; border-radius: 20px; }"
    "QLabel#pinMessage { font-size: 20pt; color: #111827; }"
    "QLineEdit#pinField { font-size: 30pt; min-height: 72px; padding: 0 16px;"
    " border: 2px solid #9ca3af; border-radius: 12px; color: #111827; }"
    "QPushButton { font-size: 27pt; min-width: 120px; min-height: 96px;"
    " border: 2px solid #d1d5db; border-radius: 16px; background-color: #f9fafb;"
    " color: #111827; }"
    "QPushButton:pressed { background-color: #bfdbfe; border-color: #2563eb; }"
    "QPushButton:disabled { color: #9ca3af; }"
    "QPushButton#pinEnterKey { background-color: #2563eb; color: #ffffff; border: 0; }"
    "QPushButton#pinEnterKey:pressed { background-color: #1e40af; }"
    "QPushButton#pinCancelButton { font-size: 20pt; min-height: 72px; }");

// A QPointer turns null by itself when the prompt is destroyed, for instance along with its
// parent, so a prompt that never finished does not block later requests.
QPointer<PinPrompt> gOpenPrompt;

} // namespace

const QString PinPrompt::kWindowTitle = QStringLiteral("Operator PIN");

// setUp() has to come first, because refreshLock() uses the timer, the field and the keys. A lock
// already running when the prompt opens is then shown from the start. The purpose is the whole
// message here, not a fragment of a sentence.
PinPrompt::PinPrompt(const QString &purpose, OperatorPinGuard guard, QWidget *parent)
    : QDialog(parent)
    , fMode(Mode::Verify)
    , fPurpose(purpose)
    , fGuard(std::move(guard))
{
    setUp();
    refreshLock();
}

// fGuard stays empty in this mode, so refreshLock() returns early and the lock timer never starts.
PinPrompt::PinPrompt(QWidget *parent)
    : QDialog(parent)
    , fMode(Mode::Choose)
    , fPurpose(QStringLiteral("Enter the new operator PIN (%1 to %2 digits).")
                   .arg(OperatorPin::kMinDigits)
                   .arg(OperatorPin::kMaxDigits))
{
    setUp();
}

PinPrompt::~PinPrompt() = default;

void PinPrompt::setUp()
{
    setObjectName(QStringLiteral("operatorPinPrompt"));
    setWindowTitle(kWindowTitle);
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    setStyleSheet(kPromptStyle);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 32, 36, 32);
    layout->setSpacing(16);

    fMessage = new QLabel(fPurpose, this);
    fMessage->setObjectName(QStringLiteral("pinMessage"));
    fMessage->setWordWrap(true);
    fMessage->setMinimumWidth(420);
    layout->addWidget(fMessage);

    fField = new QLineEdit(this);
    fField->setObjectName(QStringLiteral("pinField"));
    fField->setEchoMode(QLineEdit::Password);
    fField->setMaxLength(OperatorPin::kMaxDigits);
    fField->setAlignment(Qt::AlignCenter);
    fField->setAccessibleName(QStringLiteral("PIN"));
    fField->setAccessibleDescription(QStringLiteral("The digits typed so far, masked"));
    // The lower bound is 0 on purpose of the signal below: a QLineEdit emits returnPressed only
    // when its validator accepts the text. With the least PIN length here, Return on a short entry
    // would do nothing, instead of reaching enter() and its message.
    fField->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(OperatorPin::kMaxDigits)), fField));
    // Nothing to copy out of it, nothing to paste into it from a menu.
    fField->setContextMenuPolicy(Qt::NoContextMenu);
    fField->setAcceptDrops(false);
    connect(fField, &QLineEdit::returnPressed, this, &PinPrompt::enter);
    layout->addWidget(fField);

    auto *pad = new QGridLayout;
    pad->setSpacing(12);
    // Makes a pad key and adds it to fKeys, the list setPadEnabled() goes through. A button made
    // without it stays enabled during a lock, as Cancel does.
    const auto key = [this](const QString &text, const QString &name, const QString &spoken,
                            const QString &description) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setAccessibleName(spoken);
        button->setAccessibleDescription(description);
        // The field keeps the keyboard; Return there is the enter key, never a focused button.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        fKeys.append(button);
        return button;
    };
    for (int digit = 0; digit <= 9; ++digit) {
        QPushButton *button =
            key(QString::number(digit), QStringLiteral("pinKey%1").arg(digit),
                QString::number(digit), QStringLiteral("Types %1 into the PIN").arg(digit));
        // insert() puts the digit at the cursor, in place of a selection, under the field's
        // validator and maximum length, so a digit too many changes nothing.
        connect(button, &QPushButton::clicked, this,
                [this, digit] { fField->insert(QString::number(digit)); });
        // 1 to 9 fill three rows from the top: 6 goes to row 5 / 3 = 1, column 5 % 3 = 2. The 0
        // sits in the fourth row, between Backspace and OK.
        if (digit == 0)
            pad->addWidget(button, 3, 1);
        else
            pad->addWidget(button, (digit - 1) / 3, (digit - 1) % 3);
    }
    QPushButton *backspace =
        key(QStringLiteral("⌫"), QStringLiteral("pinBackspaceKey"), QStringLiteral("Backspace"),
            QStringLiteral("Removes the last digit"));
    connect(backspace, &QPushButton::clicked, fField, &QLineEdit::backspace);
    pad->addWidget(backspace, 3, 0);
    QPushButton *enterKey = key(QStringLiteral("OK"), QStringLiteral("pinEnterKey"),
                                QStringLiteral("OK"), QStringLiteral("Enters the PIN"));
    connect(enterKey, &QPushButton::clicked, this, &PinPrompt::enter);
    pad->addWidget(enterKey, 3, 2);
    layout->addLayout(pad);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pinCancelButton"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    cancel->setAccessibleDescription(QStringLiteral("Closes the prompt without the PIN"));
    cancel->setFocusPolicy(Qt::NoFocus);
    // The field passes Return on to the dialog, which clicks its default button; an auto-default
    // Cancel could become that button and close the prompt.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel);

    fLockTimer = new QTimer(this);
    fLockTimer->setInterval(1000);
    connect(fLockTimer, &QTimer::timeout, this, &PinPrompt::refreshLock);
    fField->setFocus(Qt::OtherFocusReason);
}

void PinPrompt::setPadEnabled(bool enabled)
{
    fField->setEnabled(enabled);
    for (QPushButton *button : std::as_const(fKeys))
        button->setEnabled(enabled);
    // A disabled field loses the keyboard focus, and the pad's keys take none, so it is given back
    // here.
    if (enabled)
        fField->setFocus(Qt::OtherFocusReason);
}

void PinPrompt::showLock(int seconds)
{
    fLocked = true;
    fField->clear();
    setPadEnabled(false);
    fMessage->setText(QStringLiteral("Too many wrong PINs. Try again in %1 s.").arg(seconds));
    // Calling start() on a running timer would begin its interval anew; the ticks themselves come
    // through here.
    if (!fLockTimer->isActive())
        fLockTimer->start();
}

// The guard keeps the time and the prompt only asks for it. With 2 seconds left the message says 2
// and the pad is off; the first reading of 0 stops the timer and brings back the purpose and the
// pad.
void PinPrompt::refreshLock()
{
    if (!fGuard)
        return;
    const int seconds = fGuard->lockSecondsLeft();
    if (seconds > 0) {
        showLock(seconds);
        return;
    }
    fLockTimer->stop();
    // Only a lock this prompt has shown is undone. Without the check, a call while nothing is
    // locked would replace a "Wrong PIN" message with the purpose.
    if (fLocked) {
        fLocked = false;
        fMessage->setText(fPurpose);
        setPadEnabled(true);
    }
}

// The entry is copied before the field is cleared, so every outcome starts the next try from an
// empty field. Verify mode may use fGuard unchecked, since the constructor that sets that mode
// also fills it.
void PinPrompt::enter()
{
    const QString pin = fField->text();
    fField->clear();
    if (fMode == Mode::Verify) {
        switch (fGuard->attempt(pin)) {
        case OperatorPinGuard::Result::Granted:
            accept();
            return;
        case OperatorPinGuard::Result::Refused: {
            const int left = fGuard->attemptsLeft();
            fMessage->setText(left == 1 ? QStringLiteral("Wrong PIN. 1 try left.")
                                        : QStringLiteral("Wrong PIN. %1 tries left.").arg(left));
            return;
        }
        case OperatorPinGuard::Result::Locked:
            refreshLock();
            return;
        }
        return;
    }
    // A malformed entry also discards a first one already taken, so the operator starts over with
    // both.
    if (!OperatorPin::isWellFormedPin(pin)) {
        fFirst.reset();
        fMessage->setText(QStringLiteral("A PIN has %1 to %2 digits. Enter the new PIN.")
                              .arg(OperatorPin::kMinDigits)
                              .arg(OperatorPin::kMaxDigits));
        return;
    }
    if (!fFirst) {
        fFirst = pin;
        fMessage->setText(QStringLiteral("Enter the new PIN again."));
        return;
    }
    // After a mismatch neither entry is kept: entering A, then B, then B again leaves the last B
    // as a new first entry, still to be repeated.
    if (*fFirst != pin) {
        fFirst.reset();
        fMessage->setText(QStringLiteral("The two PINs differ. Enter the new PIN."));
        return;
    }
    // Set before accept(), which emits finished() directly, so that a slot connected to it can
    // already read chosenPin().
    fChosen = pin;
    accept();
}

namespace OperatorGate {

bool pinIsSet()
{
    return OperatorPinGuard(SettingsStore::standard()).pinIsSet();
}

PinPrompt *openPrompt()
{
    return gOpenPrompt.data();
}

void request(QWidget *parent, const QString &purpose, std::function<void()> granted)
{
    if (!pinIsSet()) {
        if (granted)
            granted();
        return;
    }
    if (gOpenPrompt) {
        gOpenPrompt->raise();
        gOpenPrompt->activateWindow();
        return;
    }
    diag(QStringLiteral("Operator PIN asked: %1").arg(purpose));
    // The purpose completes the sentence: "quit" gives "Enter the operator PIN to quit."
    auto *prompt = new PinPrompt(QStringLiteral("Enter the operator PIN to %1.").arg(purpose),
                                 OperatorPinGuard(SettingsStore::standard()), parent);
    gOpenPrompt = prompt;
    // The pointer is cleared and the prompt hidden before granted runs, so granted may itself call
    // request() and get a new prompt. The deletion is deferred because the prompt is still
    // emitting its own signal. Cancelling ends here too, but without running granted.
    QObject::connect(prompt, &QDialog::finished, prompt,
                     [prompt, granted = std::move(granted)](int result) {
                         if (gOpenPrompt == prompt)
                             gOpenPrompt = nullptr;
                         prompt->hide();
                         prompt->deleteLater();
                         if (result == QDialog::Accepted && granted)
                             granted();
                     });
    Sheets::open(prompt);
    prompt->raise();
    prompt->activateWindow();
}

} // namespace OperatorGate
