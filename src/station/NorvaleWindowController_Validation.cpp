// The entry checks: the rules are EntryRules'; here they meet the settings and the alerts.

#include "station/NorvaleWindowController.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/EntryRules.h"

// The store is read on each call, so a region changed in the settings counts from the next check.
// When EntryRules yields no region for the stored value the default stands in, so callers need not
// handle a missing one.
QString NorvaleWindowController::mobileRegion()
{
    return EntryRules::mobileRegion(SettingsStore::standard().objectForKey(sPrefMobileRegion))
        .value_or(EntryRules::kDefaultMobileRegion);
}

// Success replaces the stored number with its normalized form; a refusal leaves the store as it
// was, so the text the guest typed is still there to correct. Nothing is shown from here: the
// alert is up to validateMobilePhoneEntry().
bool NorvaleWindowController::validateMobileNumber(const QString &text)
{
    const std::optional<QString> number = EntryRules::normalizedMobileNumber(text, mobileRegion());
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

// Checks the stored text, not the widget's. An empty entry returns false without an alert, so
// false alone does not tell the caller that the guest has seen a message.
bool NorvaleWindowController::validateMobilePhoneEntry()
{
    const QString mobile = settingText(sPrefMobileStringKey).value_or(QString());
    if (mobile.isEmpty())
        return false;
    if (validateMobileNumber(mobile))
        return true;
    refuse(EntryRules::kMobileRefusedMessage, EntryRules::kMobileRefusedInformative,
           StationWindowUi::Field::MobileField, EntryRules::mobileHint(mobileRegion()));
    return false;
}

bool NorvaleWindowController::validateEmailEntry()
{
    const QString email = settingText(sPrefEmailStringKey).value_or(QString());
    if (email.isEmpty())
        return false;
    // On success this has also stored the normalized address, so a later read of the setting gets
    // that form.
    if (validateEmailAddress(email))
        return true;
    refuse(EntryRules::kEmailRefusedMessage, EntryRules::kEmailRefusedInformative,
           StationWindowUi::Field::EmailEntryField, EntryRules::kHintInvalidAddress);
    return false;
}

// Accepting and rewriting are separate results: the lists can be stored in their changed form even
// when the check refuses them.
bool NorvaleWindowController::confirmEmailArrays()
{
    SettingsStore &store = SettingsStore::standard();
    const EntryRules::EmailListResult result = EntryRules::confirmEmailArrays(
        settingText(sPrefEmailStringKey), settingText(sPrefConfirmEmailStringKey),
        store.boolForKey(sPrefMustConfirmEmail));
    // This comes before the marking below, because the hint for the confirmation reads its setting
    // again and has to see the list as it was checked.
    if (result.changed) {
        store.setObject(result.email, sPrefEmailStringKey);
        store.setObject(result.confirm, sPrefConfirmEmailStringKey);
        store.synchronizeSoon();
    }
    // The side the refusal is about shows it, once the fields hold what was checked.
    using Refused = EntryRules::EmailListResult::Refused;
    // With nothing refused this falls to the e-mail field, so fListRefusal names a field after
    // every call.
    fListRefusal = result.refused == Refused::Confirmation
                       ? StationWindowUi::Field::ConfirmEmailField
                       : StationWindowUi::Field::EmailEntryField;
    if (result.refused == Refused::List) {
        fUi->markField(fListRefusal, EntryRules::kHintListAddress);
    } else if (result.refused == Refused::Confirmation) {
        // An empty confirmation is asked for; one with text in it is reported as different from
        // the list.
        fUi->markField(fListRefusal,
                       settingText(sPrefConfirmEmailStringKey).value_or(QString()).isEmpty()
                           ? EntryRules::kHintRepeatList
                           : EntryRules::kHintListDiffers);
    }
    return result.accepted;
}

bool NorvaleWindowController::validateBrindleFields()
{
    // A setting without text becomes an empty string here, so the rules see one kind of blank.
    const auto text = [](const QString &key) { return settingText(key).value_or(QString()); };
    const EntryRules::BrindleResult result = EntryRules::validateBrindleFields(
        text(sPrefEmailStringKey), text(sPrefOwnersNameStringKey),
        text(sPrefOwnershipTypeStringKey), text(sPrefOwnershipLengthStringKey),
        text(sPrefOwnersPledgeStringKey), text(sPrefBrindleFormatStringKey),
        text(sPrefBrindleFormatStringKey2));
    if (result.blank) {
        // Each field the check found blank is marked; the first in the form has the keyboard.
        using Field = StationWindowUi::Field;
        using Blank = EntryRules::BrindleResult::Field;
        // Email leaves the switch for the return below it, which also gives the lambda a result on
        // every path.
        const auto field = [](Blank blank) {
            switch (blank) {
            case Blank::OwnersName:
                return Field::OwnersNameField;
            case Blank::OwnershipType:
                return Field::OwnershipTypeField;
            case Blank::OwnershipLength:
                return Field::OwnershipLengthField;
            case Blank::Pledge:
                return Field::OwnersPledgeField;
            case Blank::Email:
                break;
            }
            return Field::EmailEntryField;
        };
        for (const Blank blank : result.blankFields)
            fUi->markField(field(blank), blank == Blank::Email ? EntryRules::kHintNoAddress
                                                               : EntryRules::kHintBlankField);
        // first() needs a non-empty list, so the rules must not report blank without naming at
        // least one field.
        alert(EntryRules::kBlankFieldsMessage, EntryRules::kBlankFieldsInformative,
              field(result.blankFields.first()));
        return false;
    }
    // Reached only with no field blank; after a refusal both texts keep their earlier values.
    SettingsStore &store = SettingsStore::standard();
    store.setObject(result.editableText, sPrefEditableTextKey);
    store.setObject(result.editableText2, sPrefEditableTextKey2);
    return true;
}
