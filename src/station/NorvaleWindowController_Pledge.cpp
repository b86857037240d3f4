// The pledge form: its submit, loading the previous person's entries, clearing the current ones
// and resetting the two format texts to their factory values, each after a confirmation.

#include "station/NorvaleWindowController.h"

#include "logging/Diagnostics.h"
#include "messaging/QuilMessages.h"
#include "package/PackageWriter.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"

using QuilMessages::sameWord;

namespace {

const QString kContextSender = QStringLiteral("sender");
const QString kContextSetValue = QStringLiteral("setValue");
const QString kResetBrindleText = QStringLiteral("ResetBrindleText");
const QString kResetBrindleText2 = QStringLiteral("ResetBrindleText2");
const QString kLoadPreviousBrindleInfo = QStringLiteral("LoadPreviousBrindleInfo");
const QString kClearPreviousBrindleInfo = QStringLiteral("ClearPreviousBrindleInfo");
const QString kCancel = QStringLiteral("Cancel");

} // namespace

void NorvaleWindowController::handleSubmitButtonForBrindle(QObject *)
{
    diag(QStringLiteral("Inside NorvaleWindowController => handleSubmitButtonForBrindle:"));
    if (refusedWhileSubmitting("handleSubmitButtonForBrindle"))
        return;
    fUi->clearFieldMarks();
    if (!validateBrindleFields())
        return;

    SettingsStore &store = SettingsStore::standard();
    const std::optional<QString> email = EntryRules::cleanedEntry(settingText(sPrefEmailStringKey));
    std::optional<QString> confirm =
        EntryRules::cleanedEntry(settingText(sPrefConfirmEmailStringKey));
    const std::optional<QString> mobile = settingText(sPrefMobileStringKey);
    if (!store.boolForKey(sPrefMustConfirmEmail) && !confirm)
        confirm = email;
    if (email)
        store.setObject(*email, sPrefEmailStringKey);
    if (confirm)
        store.setObject(*confirm, sPrefConfirmEmailStringKey);

    if (getDailyFolderPathForForWebUploadFolder().isNull()) {
        fUi->beep();
        alert(EntryRules::kConfigurationErrorMessage, EntryRules::kMissingFolderInformative);
        return;
    }

    // Both checks run, so the guest sees every refusal in turn.
    const bool listRefused = !confirmEmailArrays();
    if (listRefused) {
        alert(QStringLiteral("ERROR with Email Entry(ies)!!!"),
              QStringLiteral("Please Confirm Your Email Entry(ies)..."), fListRefusal);
    }
    const bool hasMobile = mobile && !mobile->isEmpty();
    const bool mobileRefused = hasMobile && !validateMobilePhoneEntry();
    if (listRefused || mobileRefused)
        return;

    // The list as checked: sorted, lower case, joined by commas, in both settings.
    const QStringList checked =
        settingText(sPrefEmailStringKey).value_or(QString()).split(QLatin1Char(','));
    askAboutMistypedAddresses(checked, 0, [this, checked, hasMobile](QStringList answered) {
        if (answered != checked) {
            answered.sort();
            const QString list = answered.join(QLatin1Char(','));
            SettingsStore &store = SettingsStore::standard();
            store.setObject(list, sPrefEmailStringKey);
            store.setObject(list, sPrefConfirmEmailStringKey);
        }
        submitCheckedBrindleEntry(hasMobile);
    });
}

void NorvaleWindowController::submitCheckedBrindleEntry(bool hasMobile)
{
    const auto endTurn = [this](const PackageOutcome &outcome) {
        doSavePreviousBrindleInfo();
        showHideFields();
        endTurnAfterPackage(outcome, [this] {
            clearAllFields();
            doClearCurrentBrindleInfo();
        });
    };
    SettingsStore &store = SettingsStore::standard();
    if (store.boolForKey(sPrefGenerateForWebFile)) {
        // Now the sorted, lower-case list joined by commas: one text in the package's "emails".
        const std::optional<QString> checkedEmail = settingText(sPrefEmailStringKey);
        const QVariant info = store.objectForKey(sPrefInfoFromQuilKey);
        if (info.typeId() != QMetaType::QVariantMap) {
            // The guest's turn still ends; the alert waits on the window until the station comes
            // back to the front.
            alert(EntryRules::kInfoMissingMessage, EntryRules::kInfoMissingInformative);
            endTurn(PackageOutcome{.sent = false});
            return;
        }
        writePackageForFuseAction(checkedEmail, info.toMap(),
                                  hasMobile ? settingText(sPrefMobileStringKey) : std::nullopt,
                                  endTurn);
        return;
    }
    endTurn(PackageOutcome{});
}

void NorvaleWindowController::confirmBrindleAction(const QString &message,
                                                   const QString &informativeText,
                                                   const QString &action,
                                                   const QVariantMap &context)
{
    diag(QStringLiteral("Inside NorvaleWindowController => asking: %1")
             .arg(context.value(kContextSender).toString()));
    // The sheet's callback owns its copy of the context until the guest has answered.
    fUi->showOneStepAlert(message, kCancel, action, informativeText,
                          [this, context](int returnCode) { alertDidEnd(returnCode, context); });
}

void NorvaleWindowController::handleLoadPreviousBrindleInfoButton(QObject *)
{
    confirmBrindleAction(
        QStringLiteral("Load Previous Info?"),
        QStringLiteral("Are you sure you want to load the previous person's info?"),
        QStringLiteral("Load Previous Info"), {{kContextSender, kLoadPreviousBrindleInfo}});
}

void NorvaleWindowController::handleClearCurrentBrindleInfoButton(QObject *)
{
    confirmBrindleAction(QStringLiteral("Clear Current Info?"),
                         QStringLiteral("Are you sure you want to CLEAR info?"),
                         QStringLiteral("CLEAR Info"),
                         {{kContextSender, kClearPreviousBrindleInfo}});
}

namespace {

// The confirmation of a reset: the factory value of the format text key from the shipped file,
// or nothing when the file or its entry is missing.
struct ResetQuestion
{
    QString informative;
    QVariantMap context;
};

// The entries that fill the format texts, by name, as the confirmation shows a text: as it will
// read, never with its placeholders.
const QStringList kFormatEntries = {QStringLiteral("[owner's name]"),
                                    QStringLiteral("[kind of ownership]"),
                                    QStringLiteral("[owned for]")};
const QStringList kFormat2Entries = {QStringLiteral("[pledge]")};

std::optional<ResetQuestion> resetQuestion(const QString &key, const QString &sender,
                                           const QString &informativeFormat,
                                           const QStringList &entries)
{
    // The shipped file itself, not the registered defaults, which an earlier start may have
    // registered from another file.
    const std::optional<QString> factory =
        EntryRules::textValue(FactoryDefaults::load().value(key));
    if (!factory) {
        diag(QStringLiteral("Inside NorvaleWindowController => no factory value of %1 to reset to")
                 .arg(key));
        return std::nullopt;
    }
    const QString current = SettingsStore::standard().stringForKey(key);
    const auto asItReads = [&entries](const QString &format) {
        return EntryRules::formatWithPlaceholders(format, entries);
    };
    return ResetQuestion{EntryRules::formatWithPlaceholders(
                             informativeFormat, {asItReads(current), asItReads(*factory)}),
                         {{kContextSender, sender}, {kContextSetValue, *factory}}};
}

} // namespace

void NorvaleWindowController::handleResetBrindleTextButton(QObject *)
{
    const std::optional<ResetQuestion> question =
        resetQuestion(sPrefBrindleFormatStringKey, kResetBrindleText,
                      QStringLiteral("CURRENT TEXT:\n%@\n\n===> NEW TEXT:\n%@"), kFormatEntries);
    if (!question)
        return;
    fUi->activateApplication();
    confirmBrindleAction(QStringLiteral("Reset to Factory Default?"), question->informative,
                         QStringLiteral("Reset"), question->context);
}

void NorvaleWindowController::handleResetBrindleTextButton2(QObject *)
{
    const std::optional<ResetQuestion> question =
        resetQuestion(sPrefBrindleFormatStringKey2, kResetBrindleText2,
                      QStringLiteral("CURRENT TEXT2:\n%@\n\n===> NEW TEXT2:\n%@"), kFormat2Entries);
    if (!question)
        return;
    fUi->activateApplication();
    confirmBrindleAction(QStringLiteral("Reset2 to Factory Default?"), question->informative,
                         QStringLiteral("Reset"), question->context);
}

void NorvaleWindowController::alertDidEnd(int returnCode, const QVariant &contextInfo)
{
    diag(QStringLiteral("Inside NorvaleWindowController => alertDidEnd: %1").arg(returnCode));
    if (contextInfo.typeId() != QMetaType::QVariantMap)
        return;
    if (returnCode != StationWindowUi::kAlternateReturn)
        return;
    const QVariantMap context = contextInfo.toMap();
    const QString sender = context.value(kContextSender).toString();
    SettingsStore &store = SettingsStore::standard();
    const auto reset = [&](const QString &key) {
        const QVariant value = context.value(kContextSetValue);
        if (!value.isValid())
            return;
        store.setObject(value, key);
        store.synchronizeSoon();
    };
    if (sameWord(sender, kResetBrindleText))
        reset(sPrefBrindleFormatStringKey);
    else if (sameWord(sender, kResetBrindleText2))
        reset(sPrefBrindleFormatStringKey2);
    else if (sameWord(sender, kLoadPreviousBrindleInfo))
        doLoadPreviousBrindleInfo();
    else if (sameWord(sender, kClearPreviousBrindleInfo))
        doClearCurrentBrindleInfo();
}

void NorvaleWindowController::doLoadPreviousBrindleInfo()
{
    SettingsStore &store = SettingsStore::standard();
    const QVariantMap previous = store.dictionaryForKey(sPrefPreviousBrindleInfo);
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (it.value().isValid())
            store.setObject(it.value(), it.key());
    }
    store.synchronizeSoon();
}

void NorvaleWindowController::doClearCurrentBrindleInfo()
{
    SettingsStore &store = SettingsStore::standard();
    for (const QString &key :
         {sPrefOwnersNameStringKey, sPrefOwnershipTypeStringKey, sPrefOwnershipLengthStringKey,
          sPrefOwnersPledgeStringKey, sPrefEmailStringKey, sPrefConfirmEmailStringKey})
        store.setObject(QString(QLatin1String("")), key);
}

void NorvaleWindowController::doSavePreviousBrindleInfo()
{
    // The previous person's entries come from the settings as installed; the station never
    // writes them, so one guest's entries never reach the next guest's form.
    diag(QStringLiteral("Inside NorvaleWindowController => doSavePreviousBrindleInfo"));
}
