// The guest's turn around the form: the confirmation that the entry went out, the idle reset
// for a guest who walked away, and the question before an ending that throws an entry away.

#include "station/NorvaleWindowController.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"

#include <utility>

namespace {

const QString kThrowAwayMessage = QStringLiteral("Throw away your entry?");
const QString kKeepEntry = QStringLiteral("Keep my entry");
const QString kThrowAway = QStringLiteral("Throw it away");

} // namespace

bool NorvaleWindowController::formHoldsText()
{
    const SettingsStore &store = SettingsStore::standard();
    for (const QString &key :
         {sPrefEmailStringKey, sPrefConfirmEmailStringKey, sPrefMobileStringKey,
          sPrefOwnersNameStringKey, sPrefOwnershipTypeStringKey, sPrefOwnershipLengthStringKey,
          sPrefOwnersPledgeStringKey}) {
        if (!EntryRules::textValue(store.objectForKey(key)).value_or(QString()).trimmed().isEmpty())
            return true;
    }
    return false;
}

void NorvaleWindowController::setUpGuestTurn()
{
    fConfirmationTimer.setSingleShot(true);
    connect(&fConfirmationTimer, &QTimer::timeout, this, [this] {
        // Hiding now would take an operator's sheet (the preferences) off the screen with it.
        if (fUi->sheetOnShow()) {
            fConfirmationTimer.start(fSecond);
            return;
        }
        endSentConfirmation(true);
    });
    fIdleTimer.setSingleShot(true);
    connect(&fIdleTimer, &QTimer::timeout, this, &NorvaleWindowController::idleTimeUp);
    connect(&fIdleTickTimer, &QTimer::timeout, this, &NorvaleWindowController::idleTick);
    fUi->setGuestActivityHandler([this] {
        closeIdlePrompt();
        restartIdleTime();
    });
    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefIdleResetSeconds)
                    restartIdleTime();
            });
}

// ---- The sent confirmation

QStringList NorvaleWindowController::confirmationAddresses()
{
    QStringList addresses;
    // One address, or the pledge form's list joined by commas.
    for (const QString &part :
         settingText(sPrefEmailStringKey).value_or(QString()).split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty())
            addresses.append(part.trimmed());
    }
    if (addresses.isEmpty()) {
        const QString mobile = settingText(sPrefMobileStringKey).value_or(QString()).trimmed();
        if (!mobile.isEmpty())
            addresses.append(mobile);
    }
    return addresses;
}

void NorvaleWindowController::endTurnSent(const std::function<void()> &clearForm,
                                          std::function<void()> then)
{
    const int seconds = SettingFallbacks::thankYouSeconds(SettingsStore::standard());
    if (seconds == 0) {
        if (then) {
            postAnswer(QVariant());
            clearForm();
            then();
        } else {
            handleHideApp(QVariant());
            clearForm();
        }
        return;
    }
    postAnswer(QVariant());
    // The addresses and the photo as they are now: the form is cleared under the confirmation.
    fUi->showSentConfirmation(confirmationAddresses(), true);
    fConfirmationOnShow = true;
    fAfterConfirmation = std::move(then);
    // Nothing typed meanwhile reaches the cleared form behind it.
    fUi->setEnabled(StationWindowUi::Control::Form, false);
    closeIdlePrompt();
    fIdleTimer.stop();
    clearForm();
    fConfirmationTimer.start(seconds * fSecond);
}

void NorvaleWindowController::endSentConfirmation(bool hide)
{
    if (!fConfirmationOnShow)
        return;
    fConfirmationOnShow = false;
    fConfirmationTimer.stop();
    fUi->endSentConfirmation();
    fUi->setEnabled(StationWindowUi::Control::Form, true);
    if (std::function<void()> after = std::exchange(fAfterConfirmation, {})) {
        after();
    } else if (hide) {
        fUi->focus(StationWindowUi::Field::EmailField);
        fUi->hideApplication();
        return;
    }
    restartIdleTime();
}

// ---- The idle reset

void NorvaleWindowController::restartIdleTime()
{
    fIdleTimer.stop();
    const int seconds = SettingFallbacks::idleResetSeconds(SettingsStore::standard());
    if (seconds > 0 && !fConfirmationOnShow && fIdleSecondsLeft == 0)
        fIdleTimer.start(seconds * fSecond);
}

void NorvaleWindowController::idleTimeUp()
{
    // A hidden station waits for the next hand-off; it starts the time again.
    if (!fUi->isVisible())
        return;
    // A question on show waits for its answer, and a submit for its package; an empty form
    // holds nothing to clear.
    if (fSubmitInProgress || fConfirmationOnShow || fUi->sheetOnShow() || !formHoldsText()) {
        restartIdleTime();
        return;
    }
    diag(QStringLiteral("Inside NorvaleWindowController => no touch or key for a while: asking "
                        "whether the guest is still there"));
    fIdleSecondsLeft = kIdleCountdownSeconds;
    fUi->showIdlePrompt(fIdleSecondsLeft, [this] {
        fIdleSecondsLeft = 0;
        fIdleTickTimer.stop();
        restartIdleTime();
    });
    fIdleTickTimer.start(fSecond);
}

void NorvaleWindowController::idleTick()
{
    if (fIdleSecondsLeft <= 0) {
        fIdleTickTimer.stop();
        return;
    }
    if (--fIdleSecondsLeft > 0) {
        fUi->updateIdlePrompt(fIdleSecondsLeft);
        return;
    }
    fIdleTickTimer.stop();
    fUi->closeIdlePrompt();
    diag(QStringLiteral("Inside NorvaleWindowController => nobody answered: the form is cleared "
                        "for the next guest"));
    clearFieldsKeepingPhoto();
    fUi->focus(StationWindowUi::Field::FirstField);
    restartIdleTime();
}

void NorvaleWindowController::closeIdlePrompt()
{
    if (fIdleSecondsLeft == 0)
        return;
    fIdleSecondsLeft = 0;
    fIdleTickTimer.stop();
    fUi->closeIdlePrompt();
}

void NorvaleWindowController::clearFieldsKeepingPhoto()
{
    SettingsStore &store = SettingsStore::standard();
    for (const QString &key :
         {sPrefEmailStringKey, sPrefConfirmEmailStringKey, sPrefMobileStringKey, sPrefOptInValue})
        store.removeObjectForKey(key);
    doClearCurrentBrindleInfo();
    store.synchronizeSoon();
}

// ---- Endings that throw an entry away

void NorvaleWindowController::askBeforeThrowingAway(const QString &informativeText,
                                                    std::function<void()> action)
{
    if (!formHoldsText()) {
        action();
        return;
    }
    // The first button, the default one and the one Escape gives, keeps the entry.
    fUi->showBuiltAlert(kThrowAwayMessage, informativeText, {kKeepEntry, kThrowAway},
                        [self = QPointer<NorvaleWindowController>(this),
                         action = std::move(action)](int returnCode) {
                            if (self && returnCode == StationWindowUi::kSecondButtonReturn &&
                                !self->refusedWhileSubmitting("throwing the entry away"))
                                action();
                        });
}
