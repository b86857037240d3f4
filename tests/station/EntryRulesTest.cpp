/*
 * Checks the functions that clean and judge what a guest enters and that build the station's
 * answer from the stored settings. The tests climb from single characters through trimming to
 * mobile numbers, e-mail addresses and address lists, and then to placeholder texts, editable
 * texts and the finished message, so a failure in an early test often explains later ones. Missing
 * and empty entries are kept apart, as an empty optional and an empty QString, and several rules
 * turn on that difference. The functions get what they need as arguments, so the tests can run in
 * any order.
 */
#include "station/EntryRules.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace EntryRules;

namespace {

// An entry that is absent, as opposed to one that holds an empty text. It has the full optional
// type, so it can serve as an argument and as an expected value.
const std::optional<QString> missing = std::nullopt;

// Wraps a text as an entry that is present. given(QString()) holds a value and so never equals
// missing, but it does equal given of an empty literal, because QString compares null and empty
// texts as equal.
std::optional<QString> given(const QString &text)
{
    return text;
}

} // namespace

// No row belongs to two classes, and several belong to none. Combining marks count as letters, and
// only ASCII digits count as digits. The mobile number rule leans on both: a mark makes it refuse
// the text, while a digit of another script is dropped like a separator.
TEST(EntryRules, CharacterClassesFollowTheUnicodeCategories)
{
    struct Case
    {
        const char *name;
        // A whole code point and not a QChar, because a character beyond U+FFFF takes two QChars
        // and neither half has the category of the whole.
        char32_t c;
        bool letter;
        bool digit;
        bool whiteSpace;
        bool punctuation;
    };
    // The lone surrogate is written with a hexadecimal escape because C++ does not accept a
    // surrogate as a universal character name.
    const Case cases[] = {
        {"Latin letter", U'a', true, false, false, false},
        {"Cyrillic letter", U'\u0416', true, false, false, false},
        {"CJK ideograph", U'\u65E5', true, false, false, false},
        {"combining acute (Mn)", U'\u0301', true, false, false, false},
        {"Devanagari visarga (Mc)", U'\u0903', true, false, false, false},
        {"enclosing circle (Me)", U'\u20DD', true, false, false, false},
        {"letter beyond the basic plane", U'\U0001D400', true, false, false, false},
        {"roman numeral (Nl) is no letter", U'\u216B', false, false, false, false},
        {"ASCII digit", U'7', false, true, false, false},
        {"Arabic-Indic digit", U'\u0663', false, false, false, false},
        {"fullwidth digit", U'\uFF15', false, false, false, false},
        {"space", U' ', false, false, true, false},
        {"tab", U'\t', false, false, true, false},
        {"carriage return", U'\r', false, false, true, false},
        {"next line U+0085", U'\u0085', false, false, true, false},
        {"no-break space (Zs)", U'\u00A0', false, false, true, false},
        {"ideographic space", U'\u3000', false, false, true, false},
        {"line separator", U'\u2028', false, false, true, false},
        {"paragraph separator", U'\u2029', false, false, true, false},
        {"zero-width space (Cf)", U'\u200B', false, false, false, false},
        {"unit separator (Cc)", U'\u001F', false, false, false, false},
        {"at sign", U'@', false, false, false, true},
        {"full stop", U'.', false, false, false, true},
        {"comma", U',', false, false, false, true},
        {"hyphen", U'-', false, false, false, true},
        {"low line", U'_', false, false, false, true},
        {"exclamation mark", U'!', false, false, false, true},
        {"inverted question mark", U'\u00BF', false, false, false, true},
        {"Aegean word separator", U'\U00010100', false, false, false, true},
        {"plus is a symbol", U'+', false, false, false, false},
        {"dollar is a symbol", U'$', false, false, false, false},
        {"lone surrogate", U'\xD800', false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isLetter(c.c), c.letter);
        EXPECT_EQ(isDigit(c.c), c.digit);
        EXPECT_EQ(isWhiteSpace(c.c), c.whiteSpace);
        EXPECT_EQ(isPunctuation(c.c), c.punctuation);
    }
}

// Both expected columns are results for the raw text; the two trims are not chained. So white
// space outside shields punctuation further in, and a text that ends in a comma and then a space
// needs the white space trimmed first.
TEST(EntryRules, TrimmingTakesCharactersFromBothEndsOnly)
{
    struct Case
    {
        const char *name;
        QString text;
        QString whiteSpaceTrimmed;
        QString punctuationTrimmed;
    };
    // Punctuation trimming knows nothing of e-mail syntax: an address with a quoted user name and
    // a bracketed literal loses its outer quote and bracket and is no longer valid. The rows
    // beyond the basic plane check that a surrogate pair is removed or kept as a unit and never
    // cut in half.
    const Case cases[] = {
        {"control white space", QStringLiteral("\t\n\v\f\r a b \r\n"), QStringLiteral("a b"),
         QStringLiteral("\t\n\v\f\r a b \r\n")},
        {"next line and line separator", QStringLiteral("\u0085a\u2028"), QStringLiteral("a"),
         QStringLiteral("\u0085a\u2028")},
        {"no-break and ideographic spaces", QStringLiteral("\u00A0\u3000a\u00A0"),
         QStringLiteral("a"), QStringLiteral("\u00A0\u3000a\u00A0")},
        {"zero-width space stays", QStringLiteral("\u200Ba\u200B"), QStringLiteral("\u200Ba\u200B"),
         QStringLiteral("\u200Ba\u200B")},
        {"address with a trailing comma", QStringLiteral("a@b.com,"), QStringLiteral("a@b.com,"),
         QStringLiteral("a@b.com")},
        {"quotes and brackets", QStringLiteral("\"q\"@[1.2.3.4]"),
         QStringLiteral("\"q\"@[1.2.3.4]"), QStringLiteral("q\"@[1.2.3.4")},
        {"symbols are no punctuation", QStringLiteral("+$a$+"), QStringLiteral("+$a$+"),
         QStringLiteral("+$a$+")},
        {"punctuation inside stays", QStringLiteral("\u00BF-a.b-?"), QStringLiteral("\u00BF-a.b-?"),
         QStringLiteral("a.b")},
        {"punctuation beyond the basic plane", QStringLiteral("\U00010100a\U00010100"),
         QStringLiteral("\U00010100a\U00010100"), QStringLiteral("a")},
        {"letter beyond the basic plane kept whole", QStringLiteral(".\U0001D400."),
         QStringLiteral(".\U0001D400."), QStringLiteral("\U0001D400")},
        {"nothing left", QStringLiteral(" \u2028\t"), QString(), QStringLiteral(" \u2028\t")},
        {"empty", QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimWhiteSpace(c.text), c.whiteSpaceTrimmed);
        EXPECT_EQ(trimPunctuation(c.text), c.punctuationTrimmed);
    }
    // An unpaired surrogate is a character of its own and not trimmed; the text around it is.
    const QString lone = QStringLiteral(" ,") + QChar(0xDC00) + QStringLiteral("a") +
                         QChar(0xD800) + QStringLiteral(", ");
    // The text has seven code units. White space trimming takes one from each end, which leaves
    // five from index 1. Punctuation trimming then takes the two commas, which leaves three from
    // index 2. The low surrogate stands before the letter and the high one after it, so they
    // cannot join into a pair.
    EXPECT_EQ(trimWhiteSpace(lone), lone.mid(1, lone.size() - 2));
    EXPECT_EQ(trimPunctuation(trimWhiteSpace(lone)), lone.mid(2, lone.size() - 4));
}

// Four spaces go from the first text, one before a, one before b and two at the end. The no-break
// space and the tab stay, so a text that went through this function can still hold white space.
TEST(EntryRules, RemoveSpacesTakesOnlyTheSpaceCharacter)
{
    EXPECT_EQ(removeSpaces(QStringLiteral(" a b\u00A0c\td  ")), QStringLiteral("ab\u00A0c\td"));
    EXPECT_EQ(removeSpaces(QStringLiteral("   ")), QString());
}

TEST(EntryRules, SettingsValuesReadAsTextOrMissing)
{
    // An unset setting reads as missing, but a stored empty text is a value and stays one.
    EXPECT_EQ(textValue(QVariant()), missing);
    EXPECT_EQ(textValue(QVariant(QStringLiteral(""))), given(QString()));
    EXPECT_EQ(textValue(QVariant(QStringLiteral(" x "))), given(QStringLiteral(" x ")));
    EXPECT_EQ(textValue(QVariant(qlonglong(12))), given(QStringLiteral("12")));
    // A boolean reads as "1" here, while QVariant's own conversion to a string would give "true".
    EXPECT_EQ(textValue(QVariant(true)), given(QStringLiteral("1")));
    // Maps and lists have no text form and read as missing; a list with a single text in it is not
    // unwrapped.
    EXPECT_EQ(textValue(QVariant(QVariantMap{{QStringLiteral("a"), 1}})), missing);
    EXPECT_EQ(textValue(QVariant(QVariantList{QStringLiteral("a")})), missing);
}

// One letter anywhere refuses the text. Otherwise everything but ASCII digits is dropped and
// exactly ten must remain. "+61 412 345 678" leaves 61412345678, which is eleven, and is refused.
// "555ABC4567" has ten characters but is refused for its letters.
TEST(EntryRules, MobileNumberNeedsTenDigitsAndNoLetter)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<QString> expected;
    };
    const std::optional<QString> ten = QStringLiteral("5551234567");
    // The digits of other scripts are tested both ways: added to ten ASCII digits they do no harm,
    // and three of them beside seven ASCII digits do not make up a ten.
    const Case cases[] = {
        {"ten digits alone", QStringLiteral("5551234567"), ten},
        {"groups with spaces", QStringLiteral(" 555 123  4567 "), ten},
        {"bracketed area code and hyphen", QStringLiteral("(555) 123-4567"), ten},
        {"dots, slashes and tabs", QStringLiteral("555.123/45\t67"), ten},
        {"digits of other scripts are dropped",
         QStringLiteral("\u0663\u0665555-123-4567\u0967\uFF15"), ten},
        {"roman numeral and superscript are dropped", QStringLiteral("\u216B555123\u00B24567"),
         ten},
        {"zero-width space is dropped", QStringLiteral("555\u200B1234567"), ten},
        {"plus and country code leave eleven digits", QStringLiteral("+61 412 345 678"),
         std::nullopt},
        {"nine digits", QStringLiteral("555 123 456"), std::nullopt},
        {"eleven digits", QStringLiteral("55512345678"), std::nullopt},
        {"digits of other scripts do not count", QStringLiteral("\u0665\u0665\u0665 1234567"),
         std::nullopt},
        {"three letters among ten characters", QStringLiteral("555ABC4567"), std::nullopt},
        {"starts with a letter", QStringLiteral("x5551234567"), std::nullopt},
        {"letter at the end", QStringLiteral("5551234567 ext"), std::nullopt},
        {"Cyrillic letter", QStringLiteral("555123456\u04337"), std::nullopt},
        {"CJK letter", QStringLiteral("5551234567\u65E5"), std::nullopt},
        {"combining mark", QStringLiteral("5551234567\u0301"), std::nullopt},
        {"letter beyond the basic plane", QStringLiteral("\U0001D4005551234567"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"only separators", QStringLiteral("() - +"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizedMobileNumber(c.text), c.expected);
    }
}

// Each region's mobile numbers as its guests write them. The US keeps the ten-digit rule above
// (its result digits only); every other region's accepted number is kept in E.164 form.
TEST(EntryRules, MobileNumberFollowsTheRegion)
{
    struct Case
    {
        const char *name;
        const char *region;
        QString text;
        std::optional<QString> expected;
    };
    const std::optional<QString> refused = std::nullopt;
    // The same expected text is used from several regions. A French mobile number typed with +33
    // in Germany must give exactly what the home form gives in France, so a stored number does not
    // depend on where it was typed.
    const std::optional<QString> de = QStringLiteral("+4915123456789");
    const std::optional<QString> fr = QStringLiteral("+33612345678");
    const std::optional<QString> gb = QStringLiteral("+447400123456");
    const std::optional<QString> nl = QStringLiteral("+31612345678");
    // Worked through for Germany: "0151 2345 6789" loses its separators and its trunk zero and
    // gets +49 in front, giving +4915123456789. The forms with 0049 and with a bracketed zero
    // after +49 end at the same text. A number with an international prefix is judged by its own
    // country's plan and not by the region's, so "+33 6 12 34 56 78" passes in Germany and the
    // French fixed line is refused. The US rows only count digits, which is why a fixed line
    // passes there.
    const Case cases[] = {
        {"US: ten digits", "US", QStringLiteral("5551234567"), QStringLiteral("5551234567")},
        {"US: groups with spaces", "US", QStringLiteral("555 123 4567"),
         QStringLiteral("5551234567")},
        {"US: nine digits", "US", QStringLiteral("555 123 456"), refused},
        {"US: a plus and the country code leave eleven digits", "US",
         QStringLiteral("+1 555 123 4567"), refused},
        {"US: another country's mobile is more than ten digits", "US",
         QStringLiteral("+49 151 23456789"), refused},
        {"US: a fixed line is ten digits as well", "US", QStringLiteral("(212) 555-0100"),
         QStringLiteral("2125550100")},

        {"DE: as dialled at home", "DE", QStringLiteral("015123456789"), de},
        {"DE: with spaces", "DE", QStringLiteral("0151 2345 6789"), de},
        {"DE: brackets and a hyphen", "DE", QStringLiteral("(0151) 2345-6789"), de},
        {"DE: with +49", "DE", QStringLiteral("+49 151 23456789"), de},
        {"DE: the trunk zero kept after +49", "DE", QStringLiteral("+49 (0)151 23456789"), de},
        {"DE: the international prefix 00", "DE", QStringLiteral("0049 151 23456789"), de},
        {"DE: too short", "DE", QStringLiteral("0151 234"), refused},
        {"DE: a fixed line", "DE", QStringLiteral("030 123456"), refused},
        {"DE: a fixed line with +49", "DE", QStringLiteral("+49 30 123456"), refused},
        {"DE: another country's mobile", "DE", QStringLiteral("+33 6 12 34 56 78"), fr},
        {"DE: another country's fixed line", "DE", QStringLiteral("+33 1 23 45 67 89"), refused},
        {"DE: a North American number may be mobile", "DE", QStringLiteral("+1 201 555 0123"),
         QStringLiteral("+12015550123")},
        {"DE: a number no plan holds", "DE", QStringLiteral("+1 555 123 4567"), refused},

        {"FR: as dialled at home", "FR", QStringLiteral("0612345678"), fr},
        {"FR: with spaces", "FR", QStringLiteral("06 12 34 56 78"), fr},
        {"FR: with +33", "FR", QStringLiteral("+33 6 12 34 56 78"), fr},
        {"FR: too short", "FR", QStringLiteral("06 12 34"), refused},
        {"FR: a fixed line", "FR", QStringLiteral("01 23 45 67 89"), refused},
        {"FR: another country's mobile by 00", "FR", QStringLiteral("00 49 151 23456789"), de},
        {"FR: another country's fixed line", "FR", QStringLiteral("+49 30 123456"), refused},

        {"GB: as dialled at home", "GB", QStringLiteral("07400123456"), gb},
        {"GB: with spaces", "GB", QStringLiteral("07400 123 456"), gb},
        {"GB: with +44", "GB", QStringLiteral("+44 7400 123456"), gb},
        {"GB: too short", "GB", QStringLiteral("07400 12"), refused},
        {"GB: a fixed line", "GB", QStringLiteral("0121 234 5678"), refused},
        {"GB: another country's mobile", "GB", QStringLiteral("+31 6 12345678"), nl},

        {"NL: as dialled at home", "NL", QStringLiteral("0612345678"), nl},
        {"NL: with spaces", "NL", QStringLiteral("06 1234 5678"), nl},
        {"NL: with +31", "NL", QStringLiteral("+31 6 1234 5678"), nl},
        {"NL: too short", "NL", QStringLiteral("06 1234"), refused},
        {"NL: a fixed line", "NL", QStringLiteral("010 123 4567"), refused},
        {"NL: another country's mobile", "NL", QStringLiteral("+44 7400 123456"), gb},

        // Letters are refused everywhere, though the plans would read them as digits or skip
        // them as a label.
        {"DE: letters for digits", "DE", QStringLiteral("0151 CALLME12"), refused},
        {"DE: a label before the number", "DE", QStringLiteral("Tel. 0151 23456789"), refused},
        {"GB: an extension", "GB", QStringLiteral("07400 123456 ext 12"), refused},
        {"NL: empty", "NL", QString(), refused},
        {"NL: only separators", "NL", QStringLiteral("() - +"), refused},
        {"a region the plans do not know", "XX", QStringLiteral("0151 23456789"), refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row for region "XX" holds a number that is valid in Germany. It is refused because
        // an unknown region does not fall back to another region's plan or to the ten-digit rule.
        EXPECT_EQ(normalizedMobileNumber(c.text, QString::fromLatin1(c.region)), c.expected);
    }
}

// An absent setting and a bad one end differently: the first gives the factory region, the second
// gives nothing, so a caller can tell a wrong configuration from none. An empty text counts as a
// bad setting and not as an absent one. A known code is trimmed and put in capitals, so " nl "
// gives "NL".
TEST(EntryRules, MobileRegionIsAKnownCodeOrNothing)
{
    struct Case
    {
        const char *name;
        // A QVariant because a stored setting can hold any type; the last two rows show that a
        // number or a boolean is refused.
        QVariant setting;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"absent: the factory region", QVariant(), QStringLiteral("US")},
        {"the US", QStringLiteral("US"), QStringLiteral("US")},
        {"a known region", QStringLiteral("DE"), QStringLiteral("DE")},
        {"small letters and spaces", QStringLiteral(" nl "), QStringLiteral("NL")},
        {"an unknown code", QStringLiteral("XX"), std::nullopt},
        {"a country's name", QStringLiteral("Germany"), std::nullopt},
        {"the world's code of the plans", QStringLiteral("001"), std::nullopt},
        {"empty", QStringLiteral(""), std::nullopt},
        {"a number", QVariant(qlonglong(49)), std::nullopt},
        {"a boolean", QVariant(true), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mobileRegion(c.setting), c.expected);
    }
}

// Before anything is typed, each region's field shows its own example mobile number as it is
// dialled there; the US keeps the form's texts.
TEST(EntryRules, MobilePromptShowsTheRegionsExample)
{
    struct Case
    {
        const char *region;
        const char *example;
    };
    // The spacing is part of what is checked, since the guest sees the example exactly as written
    // here.
    const Case cases[] = {
        {"DE", "01512 3456789"},
        {"FR", "06 12 34 56 78"},
        {"GB", "07400 123456"},
        {"NL", "06 12345678"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region);
        const QString region = QString::fromLatin1(c.region);
        const std::optional<MobilePrompt> prompt = regionalMobilePrompt(region);
        // An assertion, because the prompt is dereferenced below. A failure ends the whole test,
        // so the regions after it are not tried in that run.
        ASSERT_TRUE(prompt);
        const QString example = QString::fromLatin1(c.example);
        EXPECT_EQ(prompt->placeholder, QStringLiteral("mobile number, e.g. ") + example);
        EXPECT_EQ(prompt->hint, QStringLiteral("Use a mobile number, like ") + example);
        // The hint can be had from two functions, and both must give the same words for a region.
        EXPECT_EQ(mobileHint(region), prompt->hint);
        // The placeholder and the hint are compared whole. The description only has to contain the
        // example, so the rest of its wording can change without touching this test.
        EXPECT_TRUE(prompt->description.contains(example));
        // The example is a number the region's rule takes.
        EXPECT_TRUE(normalizedMobileNumber(example, region).has_value());
    }
    // The US has no prompt of its own, and the hint then falls back to the general text. A caller
    // has to handle the empty optional before reading a placeholder from it.
    EXPECT_FALSE(regionalMobilePrompt(QStringLiteral("US")));
    EXPECT_EQ(mobileHint(QStringLiteral("US")), kHintMobile);
}

// The address is lowered first, then the pattern has to cover the whole of it. Nothing is trimmed
// here, so a caller must clean the entry beforehand: one leading space or one full stop at the end
// is enough to refuse a good address.
TEST(EntryRules, EmailAddressMatchesThePatternWholeOnTheLowerCaseForm)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<QString> expected;
    };
    // Builds the expected value from a literal. In the rows with capitals that is the lowered form
    // and not the text that was typed.
    const auto same = [](const char *text) { return given(QString::fromUtf8(text)); };
    // The Kelvin sign U+212A lowers to a plain k, so that row passes only if lowering comes before
    // matching. The row with a newline at the end guards the anchoring, since in Perl-style
    // patterns a dollar sign also matches just before a final newline. A plus is refused in a bare
    // user name but accepted inside quotes, so the rule is narrower than what mail systems in
    // general allow.
    const Case cases[] = {
        {"plain", QStringLiteral("guest@example.com"), same("guest@example.com")},
        {"capitals are lowered", QStringLiteral("Guest.Name@Example.COM"),
         same("guest.name@example.com")},
        {"underscore, hyphen and digits", QStringLiteral("a_b-c9@x-y.example.org"),
         same("a_b-c9@x-y.example.org")},
        {"exclamation mark after the first atom", QStringLiteral("first.!last@x.co"),
         same("first.!last@x.co")},
        {"quoted local part with plus", QStringLiteral("\"john.doe+tag\"@example.com"),
         same("\"john.doe+tag\"@example.com")},
        {"quoted local part with an escaped space", QStringLiteral("\"john\\ doe\"@example.com"),
         same("\"john\\ doe\"@example.com")},
        {"address literal", QStringLiteral("user@[192.168.0.1]"), same("user@[192.168.0.1]")},
        {"address literal with a tag", QStringLiteral("user@[1.2.3.ipv6:abc]"),
         same("user@[1.2.3.ipv6:abc]")},
        {"capital whose lower case is ASCII", QStringLiteral("\u212Aate@example.com"),
         same("kate@example.com")},
        {"plus in the user name", QStringLiteral("guest+1@example.com"), std::nullopt},
        {"domain without a dot", QStringLiteral("guest@localhost"), std::nullopt},
        {"non-ASCII user name", QStringLiteral("g\u00E4st@example.com"), std::nullopt},
        {"non-ASCII domain", QStringLiteral("guest@ex\u00E4mple.com"), std::nullopt},
        {"exclamation mark in the first atom", QStringLiteral("!guest@example.com"), std::nullopt},
        {"unescaped space in quotes", QStringLiteral("\"john doe\"@example.com"), std::nullopt},
        {"address literal out of range", QStringLiteral("user@[256.1.1.1]"), std::nullopt},
        {"label starting with a hyphen", QStringLiteral("guest@-example.com"), std::nullopt},
        {"label ending with a hyphen", QStringLiteral("guest@example-.com"), std::nullopt},
        {"two dots in a row", QStringLiteral("guest..x@example.com"), std::nullopt},
        {"trailing newline", QStringLiteral("guest@example.com\n"), std::nullopt},
        {"trailing full stop", QStringLiteral("guest@example.com."), std::nullopt},
        {"surrounding spaces are not trimmed", QStringLiteral(" guest@example.com"), std::nullopt},
        {"an address inside other text", QStringLiteral("mail guest@example.com now"),
         std::nullopt},
        {"two addresses", QStringLiteral("a@x.com,b@x.com"), std::nullopt},
        {"no user name", QStringLiteral("@example.com"), std::nullopt},
        {"no domain", QStringLiteral("guest@"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizedEmailAddress(c.text), c.expected);
    }
}

// White space is trimmed from both ends first, then the spaces inside are removed. Case, commas
// and tabs inside are left for later steps.
TEST(EntryRules, CleanedEntryTrimsAndRemovesSpacesAndKeepsMissing)
{
    // Missing must not turn into empty here, because the confirmation rule below treats the two
    // differently.
    EXPECT_EQ(cleanedEntry(missing), missing);
    EXPECT_EQ(cleanedEntry(given(QString())), given(QString()));
    // Trimming takes the two leading spaces and the space and newline at the end; removal then
    // takes the spaces around the at sign. The next line shows why both steps are needed: the
    // no-break spaces go only by trimming, and the space between the letters only by removal.
    EXPECT_EQ(cleanedEntry(given(QStringLiteral("  Guest @ Example.com \n"))),
              given(QStringLiteral("Guest@Example.com")));
    EXPECT_EQ(cleanedEntry(given(QStringLiteral("\u00A0a b\u00A0"))), given(QStringLiteral("ab")));
    EXPECT_EQ(cleanedEntry(given(QStringLiteral("a\tb,"))), given(QStringLiteral("a\tb,")));
}

// The comparison ignores case. Two empty entries count as equal, while a missing entry beside an
// empty one does not, so a true result does not mean that an address was given. When no
// confirmation is required the entries are not compared at all.
TEST(EntryRules, ConfirmationNeedsBothEntriesEqualOnlyWhenRequired)
{
    struct Case
    {
        const char *name;
        std::optional<QString> email;
        std::optional<QString> confirm;
        bool mustConfirm;
        bool expected;
    };
    const Case cases[] = {
        {"equal", given(QStringLiteral("a@x.com")), given(QStringLiteral("a@x.com")), true, true},
        {"equal but for case", given(QStringLiteral("A@X.com")), given(QStringLiteral("a@x.COM")),
         true, true},
        {"different", given(QStringLiteral("a@x.com")), given(QStringLiteral("b@x.com")), true,
         false},
        {"confirmation missing", given(QStringLiteral("a@x.com")), missing, true, false},
        {"e-mail missing", missing, given(QString()), true, false},
        {"both empty", given(QString()), given(QString()), true, true},
        {"not required, different", given(QStringLiteral("a@x.com")),
         given(QStringLiteral("b@x.com")), false, true},
        {"not required, both missing", missing, missing, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emailsConfirmed(c.email, c.confirm, c.mustConfirm), c.expected);
    }
}

TEST(EntryRules, ConfirmationAlertShowsBothEntries)
{
    // The second entry starts with a placeholder on purpose. It must appear as typed, which it
    // would not if the entries were themselves read as a format.
    EXPECT_EQ(confirmationInformativeText(given(QStringLiteral("a@x.com")),
                                          given(QStringLiteral("%@b@x.com"))),
              QStringLiteral("Please Confirm Your Email Entry.\na@x.com\n%@b@x.com"));
    // A missing confirmation leaves its line empty, but the line break before it stays.
    EXPECT_EQ(confirmationInformativeText(given(QStringLiteral("a@x.com")), missing),
              QStringLiteral("Please Confirm Your Email Entry.\na@x.com\n"));
}

// Refusals come in two kinds. A missing or blank entry, or a different number of addresses, leaves
// the stored texts alone. A bad address or a mismatch, found later, still stores the cleaned
// texts, lowered and without spaces, though in the order typed. Sorted texts are stored only when
// the list is accepted.
TEST(EntryRules, EmailListsFollowTheTenSteps)
{
    struct Case
    {
        const char *name;
        std::optional<QString> email;
        std::optional<QString> confirm;
        bool mustConfirm;
        // The two flags answer different questions: whether the addresses can be used, and whether
        // the two result texts are to be stored. A list can be refused and still be stored.
        bool accepted;
        bool changed;
        QString storedEmail;
        QString storedConfirm;
    };
    const QString ab = QStringLiteral("alice@example.org,bob@example.com");
    const QString one = QStringLiteral("a@x.com");
    // The first row in steps: spaces go, capitals are lowered, the texts are split at the commas
    // and sorted, and both sides become alice before bob, so the order typed does not matter.
    // Sorting goes by character code, where the full stop (2E) comes before the at sign (40) and
    // that before the low line (5F), which gives a.b, a, a_b, z. Without required confirmation the
    // e-mail text is stored on both sides, whatever the second field holds.
    const Case cases[] = {
        {"two addresses in any order and case",
         given(QStringLiteral("Bob@Example.com, ALICE@example.org")),
         given(QStringLiteral("alice@example.org,bob@example.com")), true, true, true, ab, ab},
        {"fewer confirmed than typed", given(QStringLiteral("a@x.com,b@x.com")), given(one), true,
         false, false, QString(), QString()},
        {"not required: the confirm field is ignored", given(QStringLiteral("B@x.com , a@x.com")),
         given(QStringLiteral("anything at all")), false, true, true,
         QStringLiteral("a@x.com,b@x.com"), QStringLiteral("a@x.com,b@x.com")},
        {"not required: confirmation missing", given(one), missing, false, true, true, one, one},
        {"required: confirmation missing", given(one), missing, true, false, false, QString(),
         QString()},
        {"required: confirmation empty", given(one), given(QStringLiteral("  ")), true, false,
         false, QString(), QString()},
        {"e-mail missing", missing, given(one), true, false, false, QString(), QString()},
        {"e-mail of blanks and punctuation only", given(QStringLiteral(" , . ")), given(one), false,
         false, false, QString(), QString()},
        {"trailing comma", given(QStringLiteral("a@x.com,")), given(QStringLiteral("A@x.com")),
         true, true, true, one, one},
        {"trailing full stop and leading comma", given(QStringLiteral(",a@x.com.")),
         given(QStringLiteral(" a@x.com. \n")), true, true, true, one, one},
        {"empty element is refused but stored", given(QStringLiteral("a@x.com,,B@x.com")),
         given(QStringLiteral("a@x.com,,b@x.com")), true, false, true,
         QStringLiteral("a@x.com,,b@x.com"), QStringLiteral("a@x.com,,b@x.com")},
        {"a refused address stores both texts unsorted",
         given(QStringLiteral("Good@x.com, bad+1@x.com")), given(QStringLiteral("Other, x")), true,
         false, true, QStringLiteral("good@x.com,bad+1@x.com"), QStringLiteral("other,x")},
        {"confirmation of the same length differs", given(QStringLiteral("a@x.com,b@x.com")),
         given(QStringLiteral("c@x.com,A@x.com")), true, false, true,
         QStringLiteral("a@x.com,b@x.com"), QStringLiteral("c@x.com,a@x.com")},
        {"sorted by character codes", given(QStringLiteral("z@x.com,a_b@x.com,a@x.com,a.b@x.com")),
         missing, false, true, true, QStringLiteral("a.b@x.com,a@x.com,a_b@x.com,z@x.com"),
         QStringLiteral("a.b@x.com,a@x.com,a_b@x.com,z@x.com")},
        {"repeated addresses stay", given(QStringLiteral("a@x.com,a@x.com")),
         given(QStringLiteral("a@x.com,A@X.COM")), true, true, true,
         QStringLiteral("a@x.com,a@x.com"), QStringLiteral("a@x.com,a@x.com")},
        {"not required: a refused address stores the e-mail text twice",
         given(QStringLiteral("a@x.com,nobody")), given(one), false, false, true,
         QStringLiteral("a@x.com,nobody"), QStringLiteral("a@x.com,nobody")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EmailListResult result = confirmEmailArrays(c.email, c.confirm, c.mustConfirm);
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.changed, c.changed);
        // The result texts count only when they are to be stored. The other rows leave their
        // expected texts empty, and these are not compared.
        if (c.changed) {
            EXPECT_EQ(result.email, c.storedEmail);
            EXPECT_EQ(result.confirm, c.storedConfirm);
        }
    }
}

// The format is read once from left to right. A percent sign with an at sign takes the next value,
// a doubled percent sign gives one, and anything else is copied. Such a text must not reach a
// printf-style function, which would look for arguments that do not exist.
TEST(EntryRules, PlaceholdersNeverReadBeyondTheValues)
{
    struct Case
    {
        const char *name;
        QString format;
        QStringList values;
        QString expected;
    };
    const QStringList three = {QStringLiteral("Ann"), QStringLiteral("dog"),
                               QStringLiteral("3 years")};
    // With five placeholders and three values the last two become empty, and with one placeholder
    // the spare values are dropped. In "%%@ %@" the doubled sign is used up first, so its at sign
    // is plain text and "Ann" goes to the second place. A form that is copied, such as "%5@", uses
    // up no value, so the next real placeholder still gets the first one. Inserted values are not
    // scanned again.
    const Case cases[] = {
        {"the factory text", QStringLiteral("Owner: %@\u2028Ownership: %@\u2028Owned for: %@"),
         three, QStringLiteral("Owner: Ann\u2028Ownership: dog\u2028Owned for: 3 years")},
        {"too few placeholders", QStringLiteral("By %@"), three, QStringLiteral("By Ann")},
        {"too many placeholders", QStringLiteral("%@|%@|%@|%@|%@"), three,
         QStringLiteral("Ann|dog|3 years||")},
        {"no values", QStringLiteral("[%@]"), {}, QStringLiteral("[]")},
        {"no placeholder", QStringLiteral("plain"), three, QStringLiteral("plain")},
        {"adjacent placeholders", QStringLiteral("%@%@"), three, QStringLiteral("Anndog")},
        {"escaped percent", QStringLiteral("100%% %@"), three, QStringLiteral("100% Ann")},
        {"escaped percent before an at sign", QStringLiteral("%%@ %@"), three,
         QStringLiteral("%@ Ann")},
        {"lone percent at the end", QStringLiteral("%@ 100%"), three, QStringLiteral("Ann 100%")},
        {"lone percent alone", QStringLiteral("%"), three, QStringLiteral("%")},
        {"printf conversions stay as typed", QStringLiteral("%s%s%n %d %i %x %p %@"), three,
         QStringLiteral("%s%s%n %d %i %x %p Ann")},
        {"positional placeholder stays as typed", QStringLiteral("%1$@ %2$@ %@"), three,
         QStringLiteral("%1$@ %2$@ Ann")},
        {"width before the at sign stays as typed", QStringLiteral("%5@|%@"), three,
         QStringLiteral("%5@|Ann")},
        {"values are not read as formats",
         QStringLiteral("%@ %@"),
         {QStringLiteral("%@%s"), QStringLiteral("b")},
         QStringLiteral("%@%s b")},
        {"null format", QString(), three, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatWithPlaceholders(c.format, c.values), c.expected);
    }
}

TEST(EntryRules, PledgeFieldsMustAllBeGiven)
{
    const QString format = QStringLiteral("Owner: %@\u2028Ownership: %@\u2028Owned for: %@");
    const QString format2 = QStringLiteral("My pledge:\u2028%@");
    // The arguments are the e-mail, the name, the type, the length and the pledge, then the two
    // formats. Name, type and length fill the first format in that order and the pledge fills the
    // second. The e-mail has to be given but appears in neither text.
    const BrindleResult filled = validateBrindleFields(
        QStringLiteral(" a@x.com "), QStringLiteral("  Ann Lee\t"), QStringLiteral("\u00A0dog"),
        QStringLiteral("3 years\n"), QStringLiteral(" Walk %@ daily %s "), format, format2);
    EXPECT_FALSE(filled.blank);
    EXPECT_EQ(filled.editableText,
              QStringLiteral("Owner: Ann Lee\u2028Ownership: dog\u2028Owned for: 3 years"));
    // The pledge loses only its outer white space. The signs the guest typed inside it come
    // through unchanged because values are not read as formats.
    EXPECT_EQ(filled.editableText2, QStringLiteral("My pledge:\u2028Walk %@ daily %s"));

    // Hostile formats read no further than the values they are given.
    const BrindleResult hostile = validateBrindleFields(
        QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("l"),
        QStringLiteral("p"), QStringLiteral("%@%@%@%@%s%n"), QStringLiteral("%@ %@ %1$@"));
    EXPECT_FALSE(hostile.blank);
    // The first three placeholders take n, t and l, the fourth finds no value and becomes empty,
    // and the rest is copied.
    EXPECT_EQ(hostile.editableText, QStringLiteral("ntl%s%n"));
    // Only one value is on offer here, so the second placeholder is empty and the spaces on both
    // sides of it meet.
    EXPECT_EQ(hostile.editableText2, QStringLiteral("p  %1$@"));

    struct Case
    {
        const char *name;
        // Index into the list of fields built in the loop, in the argument order of
        // validateBrindleFields.
        int field;
        QString value;
    };
    const Case blanks[] = {
        {"e-mail of spaces", 0, QStringLiteral("   ")},
        {"name missing", 1, QString()},
        {"type of a no-break space", 2, QStringLiteral("\u00A0")},
        {"length of line ends", 3, QStringLiteral("\r\n\u2028")},
        {"pledge empty", 4, QStringLiteral("")},
    };
    for (const Case &c : blanks) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so exactly one field is blank at a time and each field is shown
        // to be required by itself.
        QStringList fields = {QStringLiteral("a@x.com"), QStringLiteral("Ann"),
                              QStringLiteral("dog"), QStringLiteral("3"), QStringLiteral("p")};
        fields[c.field] = c.value;
        const BrindleResult result = validateBrindleFields(fields[0], fields[1], fields[2],
                                                           fields[3], fields[4], format, format2);
        EXPECT_TRUE(result.blank);
        // One blank field leaves both texts empty, even the one that does not use that field, so a
        // half-filled form never yields a partial text.
        EXPECT_TRUE(result.editableText.isEmpty());
        EXPECT_TRUE(result.editableText2.isEmpty());
    }
    // A zero-width space is no white space, so the field counts as given.
    EXPECT_FALSE(validateBrindleFields(QStringLiteral("a"), QStringLiteral("\u200B"),
                                       QStringLiteral("t"), QStringLiteral("l"),
                                       QStringLiteral("p"), format, format2)
                     .blank);
}

// The selection is read as a number: white space in front is skipped, a sign may follow, and
// digits count up to the first other character. Without any digit the number is 0, so "abc" shares
// its key with "0". Only an empty text or the word never, in any case, gives no key.
TEST(EntryRules, EditableTextKeysFromTheSelection)
{
    struct Case
    {
        QString selection;
        std::optional<QString> expected;
    };
    const auto key = [](const char *text) { return given(QString::fromUtf8(text)); };
    // The number is padded with a zero to two characters, the sign included: 7 gives "07", but -3
    // is already two long. Values beyond 64 bits stop at the nearest limit and do not wrap round.
    // The word never with a space in front is not recognised as the word, so it is read as a
    // number and gives "edtxt00".
    const Case cases[] = {
        {QStringLiteral("0"), key("edtxt00")},
        {QStringLiteral("2"), key("edtxt02")},
        {QStringLiteral("99"), key("edtxt99")},
        {QStringLiteral("100"), key("edtxt100")},
        {QStringLiteral("007"), key("edtxt07")},
        {QStringLiteral("-3"), key("edtxt-3")},
        {QStringLiteral("-12"), key("edtxt-12")},
        {QStringLiteral("+7"), key("edtxt07")},
        {QStringLiteral("  7x"), key("edtxt07")},
        {QStringLiteral("\t\u00A05 6"), key("edtxt05")},
        {QStringLiteral("abc"), key("edtxt00")},
        {QStringLiteral("- 3"), key("edtxt00")},
        {QStringLiteral("\u0663"), key("edtxt00")},
        {QStringLiteral(" never"), key("edtxt00")},
        {QStringLiteral("9223372036854775807"), key("edtxt9223372036854775807")},
        {QStringLiteral("99999999999999999999"), key("edtxt9223372036854775807")},
        {QStringLiteral("-9223372036854775808"), key("edtxt-9223372036854775808")},
        {QStringLiteral("-99999999999999999999"), key("edtxt-9223372036854775808")},
        {QStringLiteral("never"), std::nullopt},
        {QStringLiteral("NEVER"), std::nullopt},
        {QStringLiteral("Never"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selection.toStdString());
        EXPECT_EQ(editableTextKey(c.selection), c.expected);
    }
}

TEST(EntryRules, EditableTextTurnsLineSeparatorsIntoCarriageReturns)
{
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // The second text splits into five parts of which only "a" is not blank, and the empty lines
    // on both sides of it vanish. An empty line between two others is kept as two carriage returns
    // in a row. Only U+2028 splits: a line feed stays inside its line, and so does the blank in
    // front of it.
    const Case cases[] = {
        {"three lines with blanks",
         QStringLiteral("  line one \u2028 line two\u2028\tline three  "),
         QStringLiteral("line one\rline two\rline three")},
        {"empty lines at both ends", QStringLiteral("\u2028 \u2028a\u2028\u2028 "),
         QStringLiteral("a")},
        {"empty line inside stays", QStringLiteral("a\u2028  \u2028b"), QStringLiteral("a\r\rb")},
        {"one line", QStringLiteral(" a "), QStringLiteral("a")},
        {"line feeds do not split", QStringLiteral("a \nb\u2029c"), QStringLiteral("a \nb\u2029c")},
        {"only blanks", QStringLiteral(" \u2028 "), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editableText(c.text), c.expected);
    }
}

// The answer's count is the setting read as the 16-bit value it always was, then kept between
// 1 and 40.
TEST(EntryRules, PrintCountStaysBetweenOneAndForty)
{
    // 65576 is 65536 + 40, so its low 16 bits give 40, and 65536 itself gives 0 and therefore 1.
    // The row with 2 to the power of 32 plus 5 keeps only the 5. A value out of range becomes 1
    // and not the nearest limit, as 41 shows. A number stored as text is read too.
    const std::pair<QVariant, int> cases[] = {
        {QVariant(), 1},
        {0, 1},
        {1, 1},
        {2, 2},
        {40, 40},
        {41, 1},
        {-5, 1},
        {qlonglong(65576), 40},
        {qlonglong(65536), 1},
        {qlonglong(32768 + 5), 1},
        {(qlonglong(1) << 32) + 5, 5},
        {QStringLiteral("12"), 12},
    };
    for (const auto &[configured, expected] : cases) {
        SCOPED_TRACE(configured.toString().toStdString());
        AnswerSettings settings;
        settings.doPrintPackage = true;
        settings.printPackageNumber = configured;
        const std::optional<QVariantMap> message = answerMessage(settings, QString());
        // Asking for a print is enough for a message, even with no e-mail and an empty sender
        // text.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->value(QStringLiteral("printPackage")), QVariant(expected));
    }
}

// The settings add their parts one by one, and a message exists only if at least one did. The
// sender entry is in every expected map but does not count as a part: without any other there is
// no message at all.
TEST(EntryRules, AnswerMessageHoldsOnlyWhatTheSettingsAsk)
{
    const QString sender = QStringLiteral("senderApp");
    const QString station = QStringLiteral("Quil-RizudEzivi.app");
    struct Case
    {
        const char *name;
        AnswerSettings settings;
        QString sender;
        std::optional<QVariantMap> expected;
    };
    // The settings below are built by copying, so a change to one reaches those made from it:
    // optIn starts as email, optOut as optIn, and sameSlot and textsOff as texts.
    AnswerSettings email;
    email.email = QStringLiteral(" guest@example.com\n");
    AnswerSettings optIn = email;
    optIn.showOptInCheckbox = true;
    optIn.optIn = true;
    AnswerSettings optOut = optIn;
    optOut.optIn = false;
    AnswerSettings optInNoEmail;
    optInNoEmail.showOptInCheckbox = true;
    optInNoEmail.optIn = true;
    // Two spaces count as no e-mail, and an opt-in without an address adds nothing to the message.
    optInNoEmail.email = QStringLiteral("  ");
    AnswerSettings print;
    print.doPrintPackage = true;
    print.printPackageNumber = 41;
    AnswerSettings texts;
    texts.selectedEditableText = QStringLiteral("2");
    texts.editableText = QStringLiteral(" one\u2028two ");
    texts.selectedEditableText2 = QStringLiteral("3");
    texts.editableText2 = QStringLiteral("pledge");
    AnswerSettings sameSlot = texts;
    // "2" and "02" read as the same number and so give the same key, "edtxt02". The second text is
    // entered last and replaces the first.
    sameSlot.selectedEditableText2 = QStringLiteral("02");
    AnswerSettings textsOff = texts;
    // Two separate ways to add nothing: the first text has content but its selection gives no key,
    // and the second has a key but no content.
    textsOff.selectedEditableText = QStringLiteral("Never");
    textsOff.editableText2.clear();

    // The e-mail travels twice when the checkbox is on show, once at the top level and once here
    // beside the guest's choice. Opting out sends "no" and does not leave the entry away.
    const QVariantMap user = {{QStringLiteral("optin"), QStringLiteral("yes")},
                              {QStringLiteral("email"), QStringLiteral("guest@example.com")}};
    QVariantMap userNo = user;
    userNo[QStringLiteral("optin")] = QStringLiteral("no");
    // The sender text is compared without regard to case. Continuing anyway only fills in
    // "noEmailRequired" where there is no e-mail, and a given address takes precedence. It also
    // counts as a part of its own, so it yields a message even from default settings.
    const Case cases[] = {
        {"nothing to say", AnswerSettings(), QString(), std::nullopt},
        {"an e-mail, trimmed", email, QString(),
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {sender, station}}},
        {"continue anyway without e-mail", AnswerSettings(), QStringLiteral("ContinueAnyway"),
         QVariantMap{{QStringLiteral("email"), QStringLiteral("noEmailRequired")},
                     {sender, station}}},
        {"continue anyway keeps an e-mail", email, QStringLiteral("continueanyway"),
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {sender, station}}},
        {"another sender text means nothing", AnswerSettings(), QStringLiteral("continue"),
         std::nullopt},
        {"opted in", optIn, QString(),
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {QStringLiteral("userdata"), QVariantMap{{QStringLiteral("user"), user}}},
                     {sender, station}}},
        {"opted out", optOut, QString(),
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {QStringLiteral("userdata"), QVariantMap{{QStringLiteral("user"), userNo}}},
                     {sender, station}}},
        {"opt-in without e-mail", optInNoEmail, QString(), std::nullopt},
        {"print count clamped", print, QString(),
         QVariantMap{{QStringLiteral("printPackage"), 1}, {sender, station}}},
        {"print with continue anyway", print, QStringLiteral("continueanyway"),
         QVariantMap{{QStringLiteral("printPackage"), 1},
                     {QStringLiteral("email"), QStringLiteral("noEmailRequired")},
                     {sender, station}}},
        {"two editable texts", texts, QString(),
         QVariantMap{{QStringLiteral("edtxt02"), QStringLiteral("one\rtwo")},
                     {QStringLiteral("edtxt03"), QStringLiteral("pledge")},
                     {sender, station}}},
        {"the second text replaces the first in the same slot", sameSlot, QString(),
         QVariantMap{{QStringLiteral("edtxt02"), QStringLiteral("pledge")}, {sender, station}}},
        {"never and an empty text add nothing", textsOff, QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QVariantMap> message = answerMessage(c.settings, c.sender);
        // Compared separately because the next check turns an absent message into an empty map and
        // could not tell the two apart.
        EXPECT_EQ(message.has_value(), c.expected.has_value());
        EXPECT_EQ(QVariant(message.value_or(QVariantMap())),
                  QVariant(c.expected.value_or(QVariantMap())));
    }
}

// QVariant compares integers of different widths by value, so the tests above would also pass with
// a 64-bit count. This one looks at the stored type itself.
TEST(EntryRules, PrintCountTravelsAsA32BitInteger)
{
    for (const qlonglong configured : {qlonglong(0), qlonglong(40)}) {
        SCOPED_TRACE(configured);
        AnswerSettings settings;
        settings.doPrintPackage = true;
        // Set as a 64-bit value on purpose: the type of the setting must not carry over into the
        // message.
        settings.printPackageNumber = configured;
        const std::optional<QVariantMap> message = answerMessage(settings, QString());
        ASSERT_TRUE(message.has_value());
        const QVariant count = message->value(QStringLiteral("printPackage"));
        EXPECT_EQ(count.metaType().id(), QMetaType::Int);
        // 0 is below the range and becomes 1, while 40 is the upper limit and is kept.
        EXPECT_EQ(count.toInt(), configured == 40 ? 40 : 1);
    }
}
