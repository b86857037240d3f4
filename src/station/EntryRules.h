#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The rules by which the station accepts what a guest typed, and the pieces of its answer to the
// capture application. Pure text processing: the window controller reads the settings, calls
// these, writes the results back and shows the alerts.
//
// A value that may be missing travels as std::optional<QString>: nullopt is missing, which the
// flows tell apart from the empty text where it matters. Where missing and empty mean the same
// ("not given"), a plain QString is taken and a null QString counts as the empty text.
//
// Texts are walked by Unicode code points: a surrogate pair is one character, an unpaired
// surrogate stands for itself.
namespace EntryRules {

// Character classes.
bool isLetter(char32_t c);      // general categories L (letters) and M (marks)
bool isDigit(char32_t c);       // the ten characters "0123456789" only
bool isWhiteSpace(char32_t c);  // category Z, U+0009 to U+000D and U+0085
bool isPunctuation(char32_t c); // category P

// Trimming removes characters of the class from both ends only.
QString trimWhiteSpace(const QString &text);
QString trimPunctuation(const QString &text);
// Removes every space character (U+0020), wherever it stands.
QString removeSpaces(const QString &text);

// A settings value read as text: nullopt when it is missing or neither text nor a number or
// boolean (those read as SettingValue::toString gives them).
std::optional<QString> textValue(const QVariant &value);

// --- Entry rules ------------------------------------------------------------------------------

// The mobile number to store, or nullopt when refused: a letter anywhere refuses; otherwise every
// character but the ten digits is dropped and exactly 10 digits must remain.
std::optional<QString> normalizedMobileNumber(const QString &text);

// The region whose numbers the rule above is: "prefMobileRegion"'s factory value.
inline const QString kDefaultMobileRegion = QStringLiteral("US");

// The region a "prefMobileRegion" value names: the text trimmed and in capitals when that is a
// region the phone-number plans know ("de" is "DE"); absent: kDefaultMobileRegion. Anything else
// (an unknown code, "001", a number, a boolean) is nullopt, which the station takes as
// kDefaultMobileRegion.
std::optional<QString> mobileRegion(const QVariant &setting);

// The mobile number to store for region, or nullopt when refused. kDefaultMobileRegion keeps the
// ten-digit rule above, digits only. Any other region refuses a letter anywhere and takes the
// region's mobile numbers as dialled there, and any country's mobile numbers written with "+"
// (or the international prefix) and the country code, in E.164 form ("+4915123456789"); a fixed
// line is refused.
std::optional<QString> normalizedMobileNumber(const QString &text, const QString &region);

// What the mobile fields say before anything is typed (placeholder), to a screen reader
// (description) and under a refused number (hint), for a region other than
// kDefaultMobileRegion: nullopt for that one, whose texts are the form's own and kHintMobile.
// The example is the region's example mobile number as dialled there.
struct MobilePrompt
{
    QString placeholder;
    QString description;
    QString hint;
};
std::optional<MobilePrompt> regionalMobilePrompt(const QString &region);
// The hint under a refused mobile number for region.
QString mobileHint(const QString &region);

// The lower-case form of text when it matches the e-mail pattern as a whole, else nullopt. The
// text is not trimmed here.
std::optional<QString> normalizedEmailAddress(const QString &text);

// A typed e-mail or confirmation as the submit uses it: white space trimmed, every space removed.
// A missing value stays missing.
std::optional<QString> cleanedEntry(const std::optional<QString> &text);

// The submit's confirmation check on the cleaned entries. Without mustConfirm it always passes;
// with it, both must be present and equal without regard to case.
bool emailsConfirmed(const std::optional<QString> &email, const std::optional<QString> &confirm,
                     bool mustConfirm);

// What the e-mail list check decided. When changed, both settings are rewritten with email and
// confirm (both then present); otherwise they are left as they are.
struct EmailListResult
{
    // Which side a refusal is about: the list itself (missing, or an address that is no
    // address) or its confirmation (missing, another number of addresses, or other addresses).
    enum class Refused { Nothing, List, Confirmation };

    bool accepted = false;
    bool changed = false;
    QString email;
    QString confirm;
    Refused refused = Refused::Nothing;
};

// The list check of the pledge form on the two e-mail settings:
//  1. clean each text (trim white space, remove spaces, trim punctuation; missing stays missing);
//  2. without mustConfirm the confirmation becomes a copy of the cleaned e-mail text;
//  3. lower-case each present, non-empty text and split it at every "," (missing or empty: no
//     list);
//  4./5. no list on either side, or lists of different lengths: refused, nothing is rewritten;
//  6. both lists sorted; every address of the e-mail list must pass normalizedEmailAddress (an
//     empty element from ",," is refused);
//  7. the two lower-cased texts of step 3 are stored, also when step 6 refused;
//  8. with mustConfirm the sorted lists must agree element by element, without regard to case;
//  9. when accepted, the sorted e-mail list joined by "," is stored as both settings.
EmailListResult confirmEmailArrays(const std::optional<QString> &email,
                                   const std::optional<QString> &confirm, bool mustConfirm);

// Fills a format text from the settings: each "%@" takes the next value in order, and a "%@"
// beyond the values gives the empty text; surplus values are left out; "%%" gives "%". Every
// other "%" (a lone one, "%d", "%s", "%n", "%1$@", ...) is kept as typed and reads no value.
// A null format gives the empty text.
QString formatWithPlaceholders(const QString &format, const QStringList &values);

// What the pledge-form field check decided. When not blank, editableText and editableText2 are
// to be stored as "prefEditableTextKey" and "prefEditableTextKey2".
struct BrindleResult
{
    // In the form's order.
    enum class Field { OwnersName, OwnershipType, OwnershipLength, Pledge, Email };

    bool blank = true;
    // The blank fields, in the form's order.
    QList<Field> blankFields;
    QString editableText;
    QString editableText2;
};

// Every field is trimmed of white space; a field that is then empty is blank. When none is blank,
// format fills its three "%@" with the name, the ownership type and length, and format2 its one
// "%@" with the pledge.
BrindleResult validateBrindleFields(const QString &email, const QString &ownersName,
                                    const QString &ownershipType, const QString &ownershipLength,
                                    const QString &pledge, const QString &format,
                                    const QString &format2);

// --- The answer to the capture application ----------------------------------------------------

// The message key a selection setting names: "edtxt" and the selection's integer value (leading
// white space skipped, an optional sign, then decimal digits; 0 without digits; beyond the 64-bit
// range the nearest end) with at least two digits: "2" gives "edtxt02", "100" "edtxt100", "-3"
// "edtxt-3". nullopt when the selection is not given (empty) or is "never" in any case.
std::optional<QString> editableTextKey(const QString &selection);

// An editable text as the message carries it: the lines between line separators (U+2028) trimmed
// of white space and ended by "\r", then the whole trimmed, so no "\r" ends it.
QString editableText(const QString &text);

// Puts the editable text under the key its selection names, replacing an entry of that name.
// Adds nothing when the selection names no key or the text is not given (empty).
void addEditableText(QVariantMap &message, const QString &selection, const QString &text);

// The settings the answer is built from, as read from the store.
struct AnswerSettings
{
    QString email;                  // "prefEmailStringKey"
    bool showOptInCheckbox = false; // "prefShowOptInCheckbox"
    bool optIn = false;             // "prefOptInValue"
    bool doPrintPackage = false;    // "prefDoPrintQuilPackage"
    // "prefDoPrintQuilPackageNumber" as stored; the answer asks for SettingFallbacks::printCount
    // prints.
    QVariant printPackageNumber;
    QString selectedEditableText;  // "prefSelectedEditableTextValue"
    QString editableText;          // "prefEditableTextKey"
    QString selectedEditableText2; // "prefSelectedEditableTextValue2"
    QString editableText2;         // "prefEditableTextKey2"
};

// The sender text that means the guest continues without an e-mail.
inline const QString kContinueAnyway = QStringLiteral("continueanyway");

// The user information of the answer message, or nullopt when nothing is to be sent: the
// message goes out when it has an entry, or when sender is kContinueAnyway (any case), which
// also puts "email" -> "noEmailRequired" when there is no e-mail. "printPackage" is a 32-bit
// integer (QMetaType::Int); "senderApp" is added to every message sent.
std::optional<QVariantMap> answerMessage(const AnswerSettings &settings, const QString &sender);

// --- Alert texts of the entry checks ----------------------------------------------------------

inline const QString kAlertButtonOK = QStringLiteral("OK");
inline const QString kMobileRefusedMessage =
    QStringLiteral("ALERT - INVALID Mobile Phone Number Entry.");
inline const QString kMobileRefusedInformative =
    QStringLiteral("Please check your mobile number field for 111-111-1111");
inline const QString kEmailRefusedMessage = QStringLiteral("ALERT - INVALID Email Entry.");
inline const QString kEmailRefusedInformative =
    QStringLiteral("Please check your email entry field for yourname@example.com");
inline const QString kBlankFieldsMessage = QStringLiteral("ALERT - Blank Fields.");
inline const QString kBlankFieldsInformative = QStringLiteral("Please Fill in All Fields.");

// --- Hints under a refused field ---------------------------------------------------------------

// One line each, in plain words, under the field an alert refused (the alerts keep their texts).
inline const QString kHintInvalidAddress =
    QStringLiteral("Check this address: it looks like name@example.com");
inline const QString kHintNoAddress = QStringLiteral("Type your e-mail address here");
inline const QString kHintRepeatAddress = QStringLiteral("Type the same address again here");
inline const QString kHintAddressDiffers = QStringLiteral("This is not the address above");
inline const QString kHintMobile = QStringLiteral("Use 10 digits, like 555 123 4567");
// The same for another region; %1 is the region's example number.
inline const QString kHintRegionalMobile = QStringLiteral("Use a mobile number, like %1");
inline const QString kHintRegionalMobileNoExample = QStringLiteral("Use a mobile number");
inline const QString kRegionalMobilePlaceholder = QStringLiteral("mobile number, e.g. %1");
inline const QString kRegionalMobilePlaceholderNoExample = QStringLiteral("mobile number");
inline const QString kRegionalMobileDescription =
    QStringLiteral("Optional: your mobile number, like %1, to get your photo by text message");
inline const QString kRegionalMobileDescriptionNoExample =
    QStringLiteral("Optional: your mobile number, to get your photo by text message");
inline const QString kHintBlankField = QStringLiteral("Please fill this in");
inline const QString kHintListAddress =
    QStringLiteral("Check each address; put a comma between two");
inline const QString kHintRepeatList = QStringLiteral("Type the same addresses again here");
inline const QString kHintListDiffers = QStringLiteral("These are not the addresses above");

// --- Alert texts of the submit flows ----------------------------------------------------------

inline const QString kConfigurationErrorMessage = QStringLiteral("ALERT - CONFIGURATION ERROR.");
inline const QString kMissingFolderInformative = QStringLiteral(
    "Missing the 'For Upload Folder' Path!!\nPlease Run DuriZoruvodu.app First,\nthen "
    "go to Pref Tab\nand Either click on \"Sync From Uploader\"\nOR Manually Select "
    "the Folder...");
inline const QString kInfoMissingMessage = QStringLiteral("ALERT!!!.");
inline const QString kInfoMissingInformative = QStringLiteral("Info Missing From Quil...");

// The informative text of the confirmation alert: "Please Confirm Your Email Entry." and the two
// entries on lines of their own; a missing entry shows as an empty line.
QString confirmationInformativeText(const std::optional<QString> &email,
                                    const std::optional<QString> &confirm);

} // namespace EntryRules
