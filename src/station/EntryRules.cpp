/*
 * Turns what a guest types, and the settings around it, into the values and messages the station
 * passes on. Character classes and trimming helpers form the base; on them stand the checks for
 * mobile numbers, single addresses and comma-separated address lists, and the building of editable
 * texts. answerMessage() draws the email, opt-in, print and text settings together into one map.
 * The functions keep no state between calls, and an absent or refused value comes back as nullopt
 * or as a result that names the refused part.
 */
#include "station/EntryRules.h"

#include "logging/EmailPattern.h"
#include "logging/StringAdditions.h"
#include "messaging/QuilMessages.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingValue.h"
#include "station/PhoneNumbers.h"

#include <QChar>

#include <algorithm>
#include <limits>

namespace EntryRules {

namespace {

const QString kEmailKey = QStringLiteral("email");
const QString kNoEmailRequired = QStringLiteral("noEmailRequired");
const QString kUserDataKey = QStringLiteral("userdata");
const QString kUserKey = QStringLiteral("user");
const QString kOptInKey = QStringLiteral("optin");
const QString kPrintPackageKey = QStringLiteral("printPackage");
const QChar kLineSeparator(0x2028);

bool isNotDigit(char32_t c)
{
    return !isDigit(c);
}

// The integer value of a selection text: leading white space, an optional sign, decimal digits;
// saturates at the ends of the 64-bit range.
qlonglong leadingInteger(const QString &text)
{
    const QString rest = StringAdditions::stringByTrimmingCharactersInSet(text, isWhiteSpace);
    qsizetype i = 0;
    bool negative = false;
    if (i < rest.size() && (rest[i] == QLatin1Char('+') || rest[i] == QLatin1Char('-'))) {
        negative = rest[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    constexpr qlonglong lowest = std::numeric_limits<qlonglong>::min();
    qlonglong value = 0;
    bool saturated = false;
    for (; i < rest.size() && isDigit(rest[i].unicode()); ++i) {
        const int digit = rest[i].unicode() - u'0';
        // True when value * 10 - digit would fall below lowest, tested without overflowing.
        // Division rounds toward zero, which is upward here: with value -922337203685477580 a
        // digit 8 still fits and gives lowest exactly, while a digit 9 saturates. Once saturated,
        // the remaining digits are skipped.
        if (saturated || value < (lowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return saturated ? lowest : value;
    // The lowest value has no positive counterpart, so negating it would overflow; it becomes the
    // highest value instead.
    if (saturated || value == lowest)
        return std::numeric_limits<qlonglong>::max();
    return -value;
}

} // namespace

// Combining marks count as letters too, so a letter typed as a base character plus an accent is
// covered in both parts.
bool isLetter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// ASCII digits only: leadingInteger() subtracts '0' from what passes here, which would give wrong
// values for the digits of other scripts.
bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool isWhiteSpace(char32_t c)
{
    // Tab, line feed, carriage return and next line are control characters in Unicode, not
    // separators, so the categories below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Symbols are not included: "+", "<" and "$" stay when text is trimmed with this, while "@", "_"
// and "," go from its ends.
bool isPunctuation(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

QString trimWhiteSpace(const QString &text)
{
    return StringAdditions::stringByTrimmingCharactersInSet(text, isWhiteSpace);
}

QString trimPunctuation(const QString &text)
{
    return StringAdditions::stringByTrimmingCharactersInSet(text, isPunctuation);
}

// Takes out U+0020 wherever it stands; tabs and no-break spaces inside the text remain.
QString removeSpaces(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out;
}

std::optional<QString> textValue(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    // Stored text is returned as it is, even when empty or null, so the null test below applies to
    // converted values alone.
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    const QString text = SettingValue::toString(value);
    if (text.isNull())
        return std::nullopt;
    return text;
}

// Exactly ten ASCII digits must remain once everything else is dropped: "(555) 010-1234" gives
// "5550101234", while "+1 555 010 1234" has eleven and is refused. A letter anywhere refuses the
// entry rather than being dropped with the punctuation.
std::optional<QString> normalizedMobileNumber(const QString &text)
{
    if (StringAdditions::containsCharacterInSet(text, isLetter))
        return std::nullopt;
    const QString digits = StringAdditions::stringByDeletingCharactersInSet(text, isNotDigit);
    if (digits.size() != 10)
        return std::nullopt;
    return digits;
}

// An absent setting means the default region, whereas a value that is not text or names an
// unsupported region gives nullopt, so the caller can tell a wrong setting from a missing one.
// Case and outer white space do not matter.
std::optional<QString> mobileRegion(const QVariant &setting)
{
    if (!setting.isValid())
        return kDefaultMobileRegion;
    if (setting.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString code = trimWhiteSpace(setting.toString()).toUpper();
    if (code == kDefaultMobileRegion || PhoneNumbers::isSupportedRegion(code))
        return code;
    return std::nullopt;
}

// Expects region in the form mobileRegion() returns, since the comparison with the default is
// exact. The default region yields ten bare digits, the others E.164 text, so the two forms must
// not be mixed when numbers are compared.
std::optional<QString> normalizedMobileNumber(const QString &text, const QString &region)
{
    if (region == kDefaultMobileRegion)
        return normalizedMobileNumber(text);
    // The library would read letters as a vanity number's digits or skip them as a label.
    if (StringAdditions::containsCharacterInSet(text, isLetter))
        return std::nullopt;
    return PhoneNumbers::mobileNumberE164(text, region);
}

// Returns nullopt for the default region, which has its own fixed wording; mobileHint() relies on
// this to fall back to kHintMobile.
std::optional<MobilePrompt> regionalMobilePrompt(const QString &region)
{
    if (region == kDefaultMobileRegion)
        return std::nullopt;
    const QString example = PhoneNumbers::exampleMobileNumber(region);
    if (example.isEmpty())
        return MobilePrompt{kRegionalMobilePlaceholderNoExample,
                            kRegionalMobileDescriptionNoExample, kHintRegionalMobileNoExample};
    return MobilePrompt{kRegionalMobilePlaceholder.arg(example),
                        kRegionalMobileDescription.arg(example), kHintRegionalMobile.arg(example)};
}

QString mobileHint(const QString &region)
{
    const std::optional<MobilePrompt> prompt = regionalMobilePrompt(region);
    return prompt ? prompt->hint : kHintMobile;
}

std::optional<QString> normalizedEmailAddress(const QString &text)
{
    // Lower-cased before the match, so the pattern never sees capitals and the text returned is
    // the very text that was checked.
    const QString lower = text.toLower();
    if (!EmailPattern::matches(lower))
        return std::nullopt;
    return lower;
}

std::optional<QString> cleanedEntry(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return removeSpaces(trimWhiteSpace(*text));
}

bool emailsConfirmed(const std::optional<QString> &email, const std::optional<QString> &confirm,
                     bool mustConfirm)
{
    if (!mustConfirm)
        return true;
    return email && confirm && email->compare(*confirm, Qt::CaseInsensitive) == 0;
}

// Compares two comma-separated lists without regard to order or case. Both texts are cleaned,
// checked for presence, split, sorted and then compared pair by pair; the first check that fails
// decides which side is named as refused.
EmailListResult confirmEmailArrays(const std::optional<QString> &email,
                                   const std::optional<QString> &confirm, bool mustConfirm)
{
    const auto clean = [](const std::optional<QString> &text) -> std::optional<QString> {
        if (!text)
            return std::nullopt;
        return trimPunctuation(removeSpaces(trimWhiteSpace(*text)));
    };
    const std::optional<QString> cleanEmail = clean(email);
    // Without confirmation the list stands in for its own confirmation, so the presence and count
    // checks below pass and confirm is filled all the same.
    const std::optional<QString> cleanConfirm = mustConfirm ? clean(confirm) : cleanEmail;

    // Present, non-empty texts in the form they are stored, and their lists.
    const auto lowered = [](const std::optional<QString> &text) -> std::optional<QString> {
        if (!text || text->isEmpty())
            return std::nullopt;
        return removeSpaces(*text).toLower();
    };
    const std::optional<QString> emailText = lowered(cleanEmail);
    const std::optional<QString> confirmText = lowered(cleanConfirm);
    const auto refused = [](EmailListResult::Refused side) {
        EmailListResult result;
        result.refused = side;
        return result;
    };
    if (!emailText)
        return refused(EmailListResult::Refused::List);
    if (!confirmText)
        return refused(EmailListResult::Refused::Confirmation);
    QStringList emails = emailText->split(QLatin1Char(','));
    QStringList confirms = confirmText->split(QLatin1Char(','));
    // Equal counts also keep confirms[i] within range in the loop further down.
    if (emails.size() != confirms.size())
        return refused(EmailListResult::Refused::Confirmation);

    // Sorting pairs equal addresses whatever order they were typed in. Duplicates are kept, so
    // a,a,b does not match a,b,b.
    std::sort(emails.begin(), emails.end());
    std::sort(confirms.begin(), confirms.end());
    EmailListResult result;
    result.changed = true;
    result.accepted = std::all_of(emails.cbegin(), emails.cend(), [](const QString &address) {
        return normalizedEmailAddress(address).has_value();
    });
    // A refused list goes back cleaned but in its typed order; the sorted form replaces it only on
    // acceptance.
    result.email = *emailText;
    result.confirm = *confirmText;
    if (!result.accepted)
        result.refused = EmailListResult::Refused::List;
    if (result.accepted && mustConfirm) {
        for (qsizetype i = 0; i < emails.size() && result.accepted; ++i)
            result.accepted = emails[i].compare(confirms[i], Qt::CaseInsensitive) == 0;
        if (!result.accepted)
            result.refused = EmailListResult::Refused::Confirmation;
    }
    if (result.accepted) {
        result.email = emails.join(QLatin1Char(','));
        result.confirm = result.email;
    }
    return result;
}

// Fills each "%@" with the next value in one pass. Inserted values are not scanned again, so a
// "%@" typed by a guest stays plain text. A placeholder beyond the last value disappears, and
// surplus values are ignored.
QString formatWithPlaceholders(const QString &format, const QStringList &values)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 == format.size()) {
            out.append(c);
            continue;
        }
        const QChar specifier = format[i + 1];
        if (specifier == QLatin1Char('@')) {
            if (next < values.size())
                out.append(values[next]);
            ++next;
            ++i;
        } else if (specifier == QLatin1Char('%')) {
            out.append(c);
            ++i;
        } else {
            // Only the percent sign is consumed here; the character after it is handled on the
            // next turn, so "%d" comes out unchanged.
            out.append(c);
        }
    }
    return out;
}

BrindleResult validateBrindleFields(const QString &email, const QString &ownersName,
                                    const QString &ownershipType, const QString &ownershipLength,
                                    const QString &pledge, const QString &format,
                                    const QString &format2)
{
    const QStringList fields = {trimWhiteSpace(email), trimWhiteSpace(ownersName),
                                trimWhiteSpace(ownershipType), trimWhiteSpace(ownershipLength),
                                trimWhiteSpace(pledge)};
    BrindleResult result;
    using Field = BrindleResult::Field;
    // The order of this table is the order of blankFields, with the email last although it is
    // first in fields.
    const std::pair<Field, const QString &> inForm[] = {{Field::OwnersName, fields[1]},
                                                        {Field::OwnershipType, fields[2]},
                                                        {Field::OwnershipLength, fields[3]},
                                                        {Field::Pledge, fields[4]},
                                                        {Field::Email, fields[0]}};
    for (const auto &[field, text] : inForm) {
        if (text.isEmpty())
            result.blankFields.append(field);
    }
    result.blank = !result.blankFields.isEmpty();
    if (result.blank)
        return result;
    // The first format takes owner's name, ownership type and length, in that order; the second
    // takes the pledge alone.
    result.editableText = formatWithPlaceholders(format, fields.mid(1, 3));
    result.editableText2 = formatWithPlaceholders(format2, fields.mid(4, 1));
    return result;
}

std::optional<QString> editableTextKey(const QString &selection)
{
    if (selection.isEmpty() || QuilMessages::sameWord(selection, QStringLiteral("never")))
        return std::nullopt;
    const qlonglong n = leadingInteger(selection);
    // Pads to two digits: "3" gives "edtxt03", "12" gives "edtxt12", and a selection without
    // leading digits counts as 0 and gives "edtxt00".
    const QString digits = n < 0 ? QString::number(n) : QString::number(n).rightJustified(2, u'0');
    return QStringLiteral("edtxt") + digits;
}

QString editableText(const QString &text)
{
    QString out;
    for (const QString &line : text.split(kLineSeparator)) {
        out.append(trimWhiteSpace(line));
        out.append(QLatin1Char('\r'));
    }
    // Removes the carriage return added after the last line, along with blank lines at either end;
    // blank lines in the middle stay. Two lines " a " and " b" become "a", a carriage return, then
    // "b".
    return trimWhiteSpace(out);
}

void addEditableText(QVariantMap &message, const QString &selection, const QString &text)
{
    const std::optional<QString> key = editableTextKey(selection);
    if (!key || text.isEmpty())
        return;
    message.insert(*key, editableText(text));
}

std::optional<QVariantMap> answerMessage(const AnswerSettings &settings, const QString &sender)
{
    QVariantMap message;
    const QString email = trimWhiteSpace(settings.email);
    if (!email.isEmpty())
        message.insert(kEmailKey, email);
    // The opt-in answer travels only together with an address, which is repeated inside the user
    // map.
    if (settings.showOptInCheckbox && !email.isEmpty()) {
        const QVariantMap user = {
            {kOptInKey, settings.optIn ? QStringLiteral("yes") : QStringLiteral("no")},
            {kEmailKey, email}};
        message.insert(kUserDataKey, QVariantMap{{kUserKey, user}});
    }
    if (settings.doPrintPackage)
        message.insert(kPrintPackageKey,
                       QVariant(SettingFallbacks::printCount(settings.printPackageNumber)));
    addEditableText(message, settings.selectedEditableText, settings.editableText);
    // Added second, so when both selections lead to the same key this text replaces the first.
    addEditableText(message, settings.selectedEditableText2, settings.editableText2);

    const bool continueAnyway = QuilMessages::sameWord(sender, kContinueAnyway);
    // Tested before the placeholder address and the sender are inserted, since either would make
    // the message non-empty and an answer with no content would go out.
    if (message.isEmpty() && !continueAnyway)
        return std::nullopt;
    if (continueAnyway && !message.contains(kEmailKey))
        message.insert(kEmailKey, kNoEmailRequired);
    message.insert(QuilMessages::kSenderApp, QuilMessages::kStationApp);
    return message;
}

QString confirmationInformativeText(const std::optional<QString> &email,
                                    const std::optional<QString> &confirm)
{
    // An absent entry leaves its line blank, and percent signs in an address are shown as typed.
    return formatWithPlaceholders(QStringLiteral("Please Confirm Your Email Entry.\n%@\n%@"),
                                  {email.value_or(QString()), confirm.value_or(QString())});
}

} // namespace EntryRules
