// The submit of the e-mail form, the form's other buttons and the answer to the capture
// application.

#include "station/NorvaleWindowController.h"

#include "folders/FolderSettings.h"
#include "logging/Diagnostics.h"
#include "messaging/DistributedNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "package/PackageWriter.h"
#include "package/PreparedPhoto.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"
#include "station/PackageRetry.h"

#include <QtConcurrent>

using QuilMessages::sameWord;

namespace {

const QString kUploadFuseAction = QStringLiteral("upload.pt5");
const QString kZanthFuseAction = QStringLiteral("customapps.zanth");

bool isGiven(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// What the guest sees when the entry could be kept nowhere: the station holds it in memory, and
// a member of staff has to know before the guest leaves.
const QString kEntryNotSavedMessage = QStringLiteral("Sorry, your entry could not be saved.");
const QString kEntryNotSavedInformative =
    QStringLiteral("Please see a member of staff before you leave.");

// The package dictionary: the cleaned address, every entry of the capture application's
// hand-off, the guest's checked mobile number, and the opt-in answer ("yes", "no") when the
// guest was asked, as the answer to the capture application carries it. The writer embeds only
// the keys of the guest data; the journal keeps the opt-in for the organiser's export.
QVariantMap packageDictionary(const std::optional<QString> &email, const QVariantMap &info,
                              const std::optional<QString> &mobile)
{
    QVariantMap package;
    if (isGiven(email))
        package.insert(QStringLiteral("emails"), QVariantList{*email});
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        package.insert(it.key(), it.value());
    if (isGiven(mobile))
        package.insert(QStringLiteral("mobile"), *mobile);
    const SettingsStore &store = SettingsStore::standard();
    if (isGiven(email) && store.boolForKey(sPrefShowOptInCheckbox))
        package.insert(QStringLiteral("optin"), store.boolForKey(sPrefOptInValue)
                                                    ? QStringLiteral("yes")
                                                    : QStringLiteral("no"));
    return package;
}

} // namespace

bool NorvaleWindowController::refusedWhileSubmitting(const char *action) const
{
    if (!fSubmitInProgress)
        return false;
    diag(QStringLiteral("Inside NorvaleWindowController => %1 ignored: the submit before it is "
                        "still writing its package")
             .arg(QLatin1String(action)));
    return true;
}

void NorvaleWindowController::handleSubmitButton(QObject *)
{
    diag(QStringLiteral("Inside NorvaleWindowController => handleSubmitButton:"));
    if (refusedWhileSubmitting("handleSubmitButton"))
        return;
    // Each try is checked afresh: what it refuses is marked again.
    fUi->clearFieldMarks();
    SettingsStore &store = SettingsStore::standard();

    const std::optional<QString> email = EntryRules::cleanedEntry(settingText(sPrefEmailStringKey));
    const std::optional<QString> confirm =
        EntryRules::cleanedEntry(settingText(sPrefConfirmEmailStringKey));
    const std::optional<QString> mobile = settingText(sPrefMobileStringKey);

    if (!EntryRules::emailsConfirmed(email, confirm, store.boolForKey(sPrefMustConfirmEmail))) {
        fUi->beep();
        // With no address there is nothing to repeat: the first field is the one to fill.
        refuse(QStringLiteral("Emails do NOT Match."),
               EntryRules::confirmationInformativeText(email, confirm),
               isGiven(email) ? StationWindowUi::Field::ConfirmEmailField
                              : StationWindowUi::Field::EmailEntryField,
               !isGiven(email)    ? EntryRules::kHintNoAddress
               : isGiven(confirm) ? EntryRules::kHintAddressDiffers
                                  : EntryRules::kHintRepeatAddress);
        return;
    }

    if (email)
        store.setObject(*email, sPrefEmailStringKey);

    const QString fuseAction = store.stringForKey(sPrefCustomFuseAction);
    if (!isGiven(email) && !isGiven(mobile) && !sameWord(fuseAction, kUploadFuseAction)) {
        fUi->beep();
        if (store.boolForKey(sPrefPromptIfBlankEmail)) {
            fUi->showBuiltAlert(
                QStringLiteral("ALERT - NO EMAIL ENTERED."),
                QStringLiteral(
                    "Are you sure you want to Continue withOUT collecting Email info?\n"),
                {QStringLiteral("Cancel"), QStringLiteral("Continue Anyway")},
                [this](int returnCode) { myAlertDidEnd(returnCode); });
        } else {
            refuse(QStringLiteral("ALERT - INVALID Email Entry."),
                   QStringLiteral("Blank Entry NOT Allowed."),
                   StationWindowUi::Field::EmailEntryField, EntryRules::kHintNoAddress);
        }
        return;
    }

    if (getDailyFolderPathForForWebUploadFolder().isNull()) {
        fUi->beep();
        alert(EntryRules::kConfigurationErrorMessage, EntryRules::kMissingFolderInformative);
        return;
    }

    // Both checks run, so the guest sees every refusal in turn.
    const bool emailRefused = isGiven(email) && !validateEmailEntry();
    const bool mobileRefused = isGiven(mobile) && !validateMobilePhoneEntry();
    if (emailRefused || mobileRefused)
        return;

    const bool mobileGiven = isGiven(mobile);
    const std::optional<QString> checkedEmail = settingText(sPrefEmailStringKey);
    if (!isGiven(checkedEmail)) {
        submitCheckedEntry(mobileGiven);
        return;
    }
    askAboutMistypedAddresses({*checkedEmail}, 0, [this, mobileGiven](const QStringList &answered) {
        if (answered.first() != settingText(sPrefEmailStringKey)) {
            SettingsStore &store = SettingsStore::standard();
            store.setObject(answered.first(), sPrefEmailStringKey);
            store.setObject(answered.first(), sPrefConfirmEmailStringKey);
        }
        submitCheckedEntry(mobileGiven);
    });
}

void NorvaleWindowController::submitCheckedEntry(bool mobileGiven)
{
    SettingsStore &store = SettingsStore::standard();
    if (!store.boolForKey(sPrefGenerateForWebFile)) {
        showHideFields();
        endTurnSent([this] { clearAllFields(); });
        return;
    }

    const std::optional<QString> checkedEmail = settingText(sPrefEmailStringKey);
    const QVariant info = store.objectForKey(sPrefInfoFromQuilKey);
    if (info.typeId() != QMetaType::QVariantMap) {
        alert(EntryRules::kInfoMissingMessage, EntryRules::kInfoMissingInformative);
        return;
    }
    writePackageForFuseAction(checkedEmail, info.toMap(),
                              mobileGiven ? settingText(sPrefMobileStringKey) : std::nullopt,
                              [this](const PackageOutcome &outcome) {
                                  showHideFields();
                                  endTurnAfterPackage(outcome, [this] { clearAllFields(); });
                              });
}

void NorvaleWindowController::endTurnAfterPackage(const PackageOutcome &outcome,
                                                  const std::function<void()> &clearForm)
{
    if (!outcome.sent) {
        handleHideApp(QVariant());
        clearForm();
        return;
    }
    // A package that could not be written for want of the for-web-upload folder waits for it;
    // the station stays on the page that says the folder is missing, for staff to see, rather
    // than hiding as if all were well.
    const bool folderGone =
        outcome.attempted && !outcome.written &&
        !validateFolderPrefWithParam(FolderChooser::forWebUploadFolderParameters());
    const auto showFolderPage = [this] {
        showHideFields();
        validateAllFolders();
        showTabForFolders(false);
    };
    if (!outcome.held) {
        // For the guest an entry that waits is as good as sent; the page for staff comes after
        // the confirmation.
        endTurnSent(clearForm, folderGone ? std::function<void()>(showFolderPage) : nullptr);
        return;
    }
    // The capture application still gets its answer: the entry is held in memory.
    postAnswer(QVariant());
    // The guest sees that it could not be saved, with their photo and address for staff, until
    // the alert is answered.
    const bool confirms = SettingFallbacks::thankYouSeconds(SettingsStore::standard()) > 0;
    if (confirms) {
        fUi->showSentConfirmation(confirmationAddresses(), false);
        fConfirmationOnShow = true;
        fUi->setEnabled(StationWindowUi::Control::Form, false);
        closeIdlePrompt();
        fIdleTimer.stop();
    }
    clearForm();
    if (folderGone)
        showFolderPage();
    else
        showHideFields();
    fUi->beep();
    fUi->showOneStepAlert(kEntryNotSavedMessage, QStringLiteral("OK"), QString(),
                          kEntryNotSavedInformative,
                          [self = QPointer<NorvaleWindowController>(this)](int) {
                              if (self)
                                  self->endSentConfirmation(false);
                          });
}

std::optional<QString> NorvaleWindowController::settingText(const QString &key)
{
    return EntryRules::textValue(SettingsStore::standard().objectForKey(key));
}

void NorvaleWindowController::writePackageForFuseAction(
    const std::optional<QString> &email, const QVariantMap &info,
    const std::optional<QString> &mobile, std::function<void(const PackageOutcome &)> then)
{
    const QString fuseAction = SettingsStore::standard().stringForKey(sPrefCustomFuseAction);
    const QVariantMap package = packageDictionary(email, info, mobile);
    QString notWritten;
    if (sameWord(fuseAction, kUploadFuseAction)) {
        if (!info.contains(sPrefCustomerIdKey))
            notWritten =
                QStringLiteral("ERROR - Must Have CUSTOMER ID for this UPLOAD Version.....");
    } else if (!sameWord(fuseAction, kZanthFuseAction)) {
        notWritten = QStringLiteral("ERROR - UNSUPPORTED FuseAction = [%1].....")
                         .arg(fuseAction.isNull() ? QStringLiteral("(null)") : fuseAction);
    }
    if (notWritten.isEmpty()) {
        writePackage(package, std::move(then));
        return;
    }
    diag(notWritten);
    fPackageRetry->recordUnwritten(package, notWritten);
    then(PackageOutcome{});
}

void NorvaleWindowController::writePackage(const QVariantMap &package,
                                           std::function<void(const PackageOutcome &)> then)
{
    // Planned here, where the settings are; written, journalled and if need be kept on a worker,
    // so the window never waits for the photo or the disk. The form takes no input meanwhile.
    PackageWriter writer;
    const std::optional<PackagePlan> plan = writer.planForUpload(package);
    const bool journalOn = PackageRetry::isOn();
    const PackageQueue queue = fPackageRetry->queue();
    const QFuture<std::shared_ptr<const PreparedPhoto>> preparation = fPreparation;
    fSubmitInProgress = true;
    fUi->setEnabled(StationWindowUi::Control::Form, false);

    fSubmitPackage = package;
    fSubmitJournalOn = journalOn;
    connect(
        &fSubmitWrite, &QFutureWatcher<SubmitWrite>::finished, this,
        [this, then = std::move(then)] {
            const SubmitWrite done = fSubmitWrite.result();
            const PackageWriter &writer = done.writer;
            diag(QStringLiteral("Inside NorvaleWindowController => package %1 %2")
                     .arg(done.written ? QStringLiteral("written:") : QStringLiteral("NOT written"),
                          done.written ? writer.lastWrittenPath() : writer.lastError()));
            const PackageOutcome outcome{true, done.written, holdIfKeptNowhere(done)};
            fSubmitInProgress = false;
            fUi->setEnabled(StationWindowUi::Control::Form, true);
            then(outcome);
            emit submitFinished();
        },
        Qt::SingleShotConnection);
    fSubmitWrite.setFuture(QtConcurrent::run([writer, plan, preparation, queue, journalOn, package,
                                              hook = fSubmitWriteHook]() mutable {
        if (hook)
            hook();
        SubmitWrite done;
        if (plan) {
            // A preparation still running is waited for: the rest of it is less than the
            // writer would do without it. The writer reads the photo itself unless the
            // preparation is of its very file.
            const std::shared_ptr<const PreparedPhoto> prepared =
                preparation.isValid() ? preparation.result() : nullptr;
            done.written = writer.writePlanned(*plan, prepared);
        }
        // In the journal before the guest's turn ends; a failed package waits to be written.
        done.safe = journalOn ? queue.recordSubmit(package, writer, done.written) : done.written;
        done.writer = writer;
        return done;
    }));
}

bool NorvaleWindowController::holdIfKeptNowhere(const SubmitWrite &done)
{
    // Neither written nor kept to wait, yet a package could be made: the station's memory is the
    // only place left for the entry.
    const PackageWriter &writer = done.writer;
    if (!fSubmitJournalOn || done.safe || !writer.lastPlan())
        return false;
    fPackageRetry->holdUnsaved(*writer.lastPlan(), fSubmitPackage, writer.lastError());
    return true;
}

void NorvaleWindowController::myAlertDidEnd(int returnCode)
{
    diag(QStringLiteral("Inside NorvaleWindowController => myAlertDidEnd: %1").arg(returnCode));
    // The guest has just said to go on without an address: asked once is enough.
    if (returnCode == StationWindowUi::kSecondButtonReturn &&
        !refusedWhileSubmitting("handleContinueWithBlankEmailButton"))
        continueWithoutEmail();
}

void NorvaleWindowController::handleContinueWithBlankEmailButton(QObject *)
{
    if (refusedWhileSubmitting("handleContinueWithBlankEmailButton"))
        return;
    // Thrown away, the typed address does not travel with the answer either.
    askBeforeThrowingAway(
        QStringLiteral("What you typed is cleared, and your photo is not sent to you by e-mail."),
        [this] {
            SettingsStore &store = SettingsStore::standard();
            store.removeObjectForKey(sPrefEmailStringKey);
            store.removeObjectForKey(sPrefConfirmEmailStringKey);
            continueWithoutEmail();
        });
}

void NorvaleWindowController::continueWithoutEmail()
{
    handleHideApp(EntryRules::kContinueAnyway);
    clearAllFields();
}

void NorvaleWindowController::handleDontPrintButton(QObject *)
{
    if (refusedWhileSubmitting("handleDontPrintButton"))
        return;
    askBeforeThrowingAway(QStringLiteral("Nothing is printed, what you typed is cleared, and "
                                         "your photo is not sent to you."),
                          [this] { dontPrint(); });
}

void NorvaleWindowController::dontPrint()
{
    clearAllFields();
    fUi->hideApplication();
    fIdleTimer.stop();
}

void NorvaleWindowController::handleCancelButton(QObject *)
{
    if (refusedWhileSubmitting("handleCancelButton"))
        return;
    askBeforeThrowingAway(
        QStringLiteral("Cancel clears what you typed, and your photo is not sent to you."),
        [this] { cancelTurn(); });
}

void NorvaleWindowController::cancelTurn()
{
    SettingsStore &store = SettingsStore::standard();
    store.removeObjectForKey(sPrefEmailStringKey);
    store.removeObjectForKey(sPrefConfirmEmailStringKey);
    handleHideApp(QVariant());
    clearAllFields();
}

void NorvaleWindowController::handleClearButton(QObject *sender)
{
    const int tag = sender ? sender->property("tag").toInt() : 0;
    if (tag == 1)
        SettingsStore::standard().removeObjectForKey(sPrefEmailStringKey);
    else if (tag == 2)
        SettingsStore::standard().removeObjectForKey(sPrefConfirmEmailStringKey);
}

void NorvaleWindowController::handleHideApp(const QVariant &sender)
{
    handleHideApp2(sender);
}

void NorvaleWindowController::handleHideApp2(const QVariant &sender)
{
    postAnswer(sender);
    fUi->focus(StationWindowUi::Field::EmailField);
    fUi->hideApplication();
    // The next guest's time starts at the next hand-off.
    closeIdlePrompt();
    fIdleTimer.stop();
}

void NorvaleWindowController::postAnswer(const QVariant &sender)
{
    const SettingsStore &store = SettingsStore::standard();
    EntryRules::AnswerSettings settings;
    settings.email = store.stringForKey(sPrefEmailStringKey);
    settings.showOptInCheckbox = store.boolForKey(sPrefShowOptInCheckbox);
    settings.optIn = store.boolForKey(sPrefOptInValue);
    settings.doPrintPackage = store.boolForKey(sPrefDoPrintQuilPackage);
    settings.printPackageNumber = store.objectForKey(sPrefDoPrintQuilPackageNumber);
    settings.selectedEditableText = store.stringForKey(sPrefSelectedEditableTextValue);
    settings.editableText = store.stringForKey(sPrefEditableTextKey);
    settings.selectedEditableText2 = store.stringForKey(sPrefSelectedEditableTextValue2);
    settings.editableText2 = store.stringForKey(sPrefEditableTextKey2);

    const QString senderText =
        sender.typeId() == QMetaType::QString ? sender.toString() : QString();
    if (const std::optional<QVariantMap> message =
            EntryRules::answerMessage(settings, senderText)) {
        // The bus connection sends it on its own while the station hides; waiting for the bus
        // here would hold the button up to its time-out.
        fCenter->post(QuilMessages::kAnswerNotification, *message);
    }
}

void NorvaleWindowController::setEditableTextFieldsForIndexKey(const QString &indexKey,
                                                               const QString &formattedTextKey,
                                                               QVariantMap &info)
{
    if (indexKey.isEmpty() || formattedTextKey.isEmpty())
        return;
    const SettingsStore &store = SettingsStore::standard();
    EntryRules::addEditableText(info, store.stringForKey(indexKey),
                                store.stringForKey(formattedTextKey));
}
