// The entry checks: the rules are EntryRules'; here they meet the settings and the alerts.

#include "station/NorvaleWindowController.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"

bool NorvaleWindowController::validateMobileNumber(const QString &text)
{
    const std::optional<QString> number = EntryRules::normalizedMobileNumber(text);
    if (!number)
        return false;
    SettingsStore &store = SettingsStore::standard();
    store.setObject(*number, sPrefMobileStringKey);
    store.synchronizeSoon();
    return true;
}

bool NorvaleWindowController::validateEmailAddress(const QString &text)
{
    const std::optional<QString> address = EntryRules::normalizedEmailAddress(text);
    if (!address)
        return false;
    SettingsStore &store = SettingsStore::standard();
    store.setObject(*address, sPrefEmailStringKey);
    store.synchronizeSoon();
    return true;
}

bool NorvaleWindowController::validateMobilePhoneEntry()
{
    const QString mobile = settingText(sPrefMobileStringKey).value_or(QString());
    if (mobile.isEmpty())
        return false;
    if (validateMobileNumber(mobile))
        return true;
    alert(EntryRules::kMobileRefusedMessage, EntryRules::kMobileRefusedInformative,
          StationWindowUi::Field::MobileField);
    return false;
}

bool NorvaleWindowController::validateEmailEntry()
{
    const QString email = settingText(sPrefEmailStringKey).value_or(QString());
    if (email.isEmpty())
        return false;
    if (validateEmailAddress(email))
        return true;
    alert(EntryRules::kEmailRefusedMessage, EntryRules::kEmailRefusedInformative,
          StationWindowUi::Field::EmailEntryField);
    return false;
}

bool NorvaleWindowController::confirmEmailArrays()
{
    SettingsStore &store = SettingsStore::standard();
    const EntryRules::EmailListResult result = EntryRules::confirmEmailArrays(
        settingText(sPrefEmailStringKey), settingText(sPrefConfirmEmailStringKey),
        store.boolForKey(sPrefMustConfirmEmail));
    if (result.changed) {
        store.setObject(result.email, sPrefEmailStringKey);
        store.setObject(result.confirm, sPrefConfirmEmailStringKey);
        store.synchronizeSoon();
    }
    return result.accepted;
}

bool NorvaleWindowController::validateBrindleFields()
{
    const auto text = [](const QString &key) { return settingText(key).value_or(QString()); };
    const EntryRules::BrindleResult result = EntryRules::validateBrindleFields(
        text(sPrefEmailStringKey), text(sPrefOwnersNameStringKey),
        text(sPrefOwnershipTypeStringKey), text(sPrefOwnershipLengthStringKey),
        text(sPrefOwnersPledgeStringKey), text(sPrefBrindleFormatStringKey),
        text(sPrefBrindleFormatStringKey2));
    if (result.blank) {
        alert(EntryRules::kBlankFieldsMessage, EntryRules::kBlankFieldsInformative);
        return false;
    }
    SettingsStore &store = SettingsStore::standard();
    store.setObject(result.editableText, sPrefEditableTextKey);
    store.setObject(result.editableText2, sPrefEditableTextKey2);
    return true;
}
