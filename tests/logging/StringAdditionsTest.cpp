/*
 * Checks the StringAdditions functions for decoding bounded bytes, ordering text with numbers in
 * it, deleting, trimming and finding characters of a set, and replacing substrings. Each test
 * walks a table of inputs and expected results, with a trace that names the failing row. Cases
 * that do not fit a table's columns, such as null pointers, unpaired surrogates and ranges outside
 * the text, follow the loop. Non-ASCII text is spelled as UTF-8 byte escapes and converted with
 * QString::fromUtf8.
 */
#include "logging/StringAdditions.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace StringAdditions;

TEST(StringAdditions, StringWithCStringReadsBoundedText)
{
    struct Case
    {
        const char *name;
        // Rows with zero bytes inside give the length explicitly, because a QByteArray built from
        // a bare literal ends at the first zero.
        QByteArray bytes;
        // A limit in bytes, not characters, where 0 means reading up to the terminating zero.
        std::size_t bound;
        StringEncoding encoding;
        // No value means the bytes must be refused, which differs from decoding to empty text.
        std::optional<QString> expected;
    };
    const auto text = [](const char *utf8) {
        return std::optional<QString>(QString::fromUtf8(utf8));
    };
    // The terminator is as wide as the encoding's unit: in UTF-16, h\0i\0\0\0x\0 ends at the third
    // unit and gives "hi", not at the first zero byte. Bytes left over after the last whole unit
    // are dropped, so a bound of 5 reads two UTF-16 units, while a bound too small for one unit
    // gives no value. A byte order mark counts towards the bound, so 6 leaves three bytes of text
    // after a UTF-8 mark, and in UTF-16 it overrides the byte order asked for.
    const Case cases[] = {
        {"no bound reads to the zero byte", QByteArray("abc\0def", 8), 0, StringEncoding::UTF8,
         text("abc")},
        {"bound cuts the text", "abcdef", 3, StringEncoding::UTF8, text("abc")},
        {"zero byte before the bound", QByteArray("ab\0cd", 6), 5, StringEncoding::UTF8,
         text("ab")},
        {"UTF-8 mark skipped, bound counts it",
         "\xEF\xBB\xBF"
         "abcdef",
         6, StringEncoding::UTF8, text("abc")},
        {"UTF-8 mark skipped without bound",
         "\xEF\xBB\xBF"
         "abc",
         0, StringEncoding::UTF8, text("abc")},
        {"UTF-8 mark kept when the bound is 3",
         "\xEF\xBB\xBF"
         "abc",
         3, StringEncoding::UTF8, text("\xEF\xBB\xBF")},
        {"leading zero byte is empty text", QByteArray("\0abc", 5), 4, StringEncoding::UTF8,
         text("")},
        {"invalid UTF-8", "a\xC3(", 0, StringEncoding::UTF8, std::nullopt},
        {"bound splits a character", "\xC3\xA9", 1, StringEncoding::UTF8, std::nullopt},
        {"two-byte UTF-8", "Zo\xC3\xAB", 0, StringEncoding::UTF8, text("Zo\xC3\xAB")},
        {"ASCII", "plain", 0, StringEncoding::ASCII, text("plain")},
        {"ASCII refuses high bytes", "caf\xE9", 0, StringEncoding::ASCII, std::nullopt},
        {"Latin-1", "caf\xE9", 0, StringEncoding::ISOLatin1, text("caf\xC3\xA9")},
        {"UTF-16LE to the zero unit", QByteArray("h\0i\0\0\0x\0", 8), 0,
         StringEncoding::UTF16LittleEndian, text("hi")},
        {"UTF-16BE", QByteArray("\0h\0i", 4), 4, StringEncoding::UTF16BigEndian, text("hi")},
        {"UTF-16 bound counts whole units", QByteArray("h\0i\0j\0", 6), 5,
         StringEncoding::UTF16LittleEndian, text("hi")},
        {"UTF-16 mark sets big-endian", QByteArray("\xFE\xFF\0h\0i", 6), 6, StringEncoding::UTF16,
         text("hi")},
        {"UTF-16 mark sets little-endian", QByteArray("\xFF\xFEh\0i\0", 6), 6,
         StringEncoding::UTF16BigEndian, text("hi")},
        {"UTF-16 bound below one unit", QByteArray("h\0", 2), 1, StringEncoding::UTF16,
         std::nullopt},
        {"UTF-32LE", QByteArray("h\0\0\0i\0\0\0", 8), 8, StringEncoding::UTF32LittleEndian,
         text("hi")},
        {"UTF-32 mark sets big-endian", QByteArray("\0\0\xFE\xFF\0\0\0h\0\0\0\0", 12), 0,
         StringEncoding::UTF32, text("h")},
        {"UTF-32 bound below one unit", QByteArray("h\0\0\0", 4), 3, StringEncoding::UTF32,
         std::nullopt},
        {"unknown encoding", "abc", 0, static_cast<StringEncoding>(99), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> result =
            stringWithCString(c.bytes.constData(), c.bound, c.encoding);
        // A mismatch has to end the test here, since the code below dereferences c.expected
        // whenever there is a result.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.expected);
            // QString compares null and empty as equal, so the check above would not notice a null
            // string returned for the leading zero byte.
            EXPECT_FALSE(result->isNull());
        }
    }
    EXPECT_FALSE(stringWithCString(nullptr, 0, StringEncoding::UTF8).has_value());
}

TEST(StringAdditions, NumericalCaseInsensitiveCompareOrdersNumbersByValue)
{
    struct Case
    {
        const char *a;
        const char *b;
        ComparisonResult expected;
    };
    // Digit runs compare by value and leading zeros do not count, so x007 equals x7 and x007a
    // against x7b is decided by the letters. IMG_0100 comes after img_99 because 100 exceeds 99,
    // although the character 0 sorts before 9. The two longest numbers do not fit in 64 bits, so
    // parsing them into an integer would not order them.
    const Case cases[] = {
        {"file9", "file10", OrderedAscending},
        {"File10", "file9", OrderedDescending},
        {"abc", "ABC", OrderedSame},
        {"a2b", "a10b", OrderedAscending},
        {"file", "file1", OrderedAscending},
        {"x007", "x7", OrderedSame},
        {"x007a", "x7b", OrderedAscending},
        {"abc", "abd", OrderedAscending},
        {"10", "9", OrderedDescending},
        {"IMG_0100", "img_99", OrderedDescending},
        {"99999999999999999999", "100000000000000000000", OrderedAscending},
        {"", "", OrderedSame},
        {"", "a", OrderedAscending},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", OrderedSame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(numericalCaseInsensitiveCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                  c.expected);
        // Swapping the operands must reverse the result. The negation needs OrderedSame to be zero
        // and the other two values to be opposites.
        EXPECT_EQ(numericalCaseInsensitiveCompare(QString::fromUtf8(c.b), QString::fromUtf8(c.a)),
                  -c.expected);
    }
    QStringList names = {QStringLiteral("file10.log"), QStringLiteral("File2.log"),
                         QStringLiteral("file1.log"), QStringLiteral("file02.LOG")};
    // Only OrderedAscending counts as less, so equal names yield false both ways, as std::sort
    // requires.
    std::sort(names.begin(), names.end(), [](const QString &x, const QString &y) {
        return numericalCaseInsensitiveCompare(x, y) == OrderedAscending;
    });
    EXPECT_EQ(names, (QStringList{QStringLiteral("file1.log"), QStringLiteral("File2.log"),
                                  QStringLiteral("file02.LOG"), QStringLiteral("file10.log")}));
}

TEST(StringAdditions, DeletingCharactersInSet)
{
    struct Case
    {
        const char *text;
        const char *set;
        const char *expected;
    };
    // The smile, U+1F600, takes two UTF-16 units and both must go, which leaves the spaces on
    // either side next to each other.
    const Case cases[] = {
        {"(555) 123-4567", "() -", "5551234567"},
        {"nothing to do", "xyz", "nothing to do"},
        {"aaaa", "a", ""},
        {"", "a", ""},
        {"smile \xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80", "smile  ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(
            stringByDeletingCharactersInSet(QString::fromUtf8(c.text),
                                            characterSetWithCharacters(QString::fromUtf8(c.set))),
            QString::fromUtf8(c.expected));
    }
    // An unpaired surrogate is a character of its own: kept as it is, or removed when in the set.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(
        stringByDeletingCharactersInSet(lone, characterSetWithCharacters(QStringLiteral("b"))),
        QStringLiteral("a") + QChar(0xD800));
    EXPECT_EQ(
        stringByDeletingCharactersInSet(lone, characterSetWithCharacters(QString(QChar(0xD800)))),
        QStringLiteral("ab"));
    // Qt's conversions turn an unpaired surrogate into U+FFFD. If the set were built that way, it
    // would hold U+FFFD and wrongly delete the middle character here.
    EXPECT_EQ(stringByDeletingCharactersInSet(QStringLiteral("a\uFFFDb"),
                                              characterSetWithCharacters(QString(QChar(0xD800)))),
              QStringLiteral("a\uFFFDb"));
    // A set can also be a predicate over whole code points, not just a list of characters.
    const CharacterSet digits = [](char32_t ch) { return ch >= U'0' && ch <= U'9'; };
    EXPECT_EQ(stringByDeletingCharactersInSet(QStringLiteral("r2d2 c3po"), digits),
              QStringLiteral("rd cpo"));
}

TEST(StringAdditions, TrimmingAndFindingCharactersInSet)
{
    const CharacterSet smileOrDash =
        characterSetWithCharacters(QString::fromUtf8("\xF0\x9F\x98\x80-"));
    struct Case
    {
        const char *text;
        const char *trimmed;
        bool contains;
    };
    // Trimming stops at the first character outside the set from each end, so the inner dash of
    // --a-b-- stays. U+1F601 shares its high surrogate, 0xD83D, with the U+1F600 in the set, so
    // matching single UTF-16 units would take it for a member.
    const Case cases[] = {
        {"--a-b--", "a-b", true},
        {"\xF0\x9F\x98\x80"
         "a\xF0\x9F\x98\x80",
         "a", true},
        {"a\xF0\x9F\x98\x81", "a\xF0\x9F\x98\x81", false},
        {"---", "", true},
        {"plain", "plain", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(stringByTrimmingCharactersInSet(text, smileOrDash), QString::fromUtf8(c.trimmed));
        // The search covers the untrimmed text, so "---" contains a member even though trimming
        // leaves nothing.
        EXPECT_EQ(containsCharacterInSet(text, smileOrDash), c.contains);
    }
    // Half of a pair is not the character the pair makes.
    const QString high = QString(QChar(0xD83D));
    EXPECT_EQ(stringByTrimmingCharactersInSet(high + QStringLiteral("a") + high, smileOrDash),
              high + QStringLiteral("a") + high);
    EXPECT_FALSE(containsCharacterInSet(high, smileOrDash));
    // A default-constructed set has no members, so nothing is trimmed.
    EXPECT_EQ(stringByTrimmingCharactersInSet(QStringLiteral("-a-"), CharacterSet()),
              QStringLiteral("-a-"));
}

TEST(StringAdditions, ReplacingSeveralSubStrings)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList search;
        // Paired with search by index; a search text without a partner is deleted.
        QStringList values;
        Qt::CaseSensitivity options;
        // Start and length in UTF-16 units; text outside it is kept in the result.
        Range range;
        QString expected;
    };
    const QString abc = QStringLiteral("a-b-c");
    // Range {2, 3} covers "b-c", so only that part shrinks to "c" and the leading "a-" survives.
    // Searches run one after another over the changed text: "ab" becomes "bb" and then "cc". An
    // empty search text still uses up its value, so "-" is paired with "=". A range of {5, 0},
    // right at the end, is valid.
    const Case cases[] = {
        {"no values, whole text", abc, {"-", "b"}, {}, Qt::CaseSensitive, {0, 5}, "ac"},
        {"inside a range", abc, {"-", "b"}, {}, Qt::CaseSensitive, {2, 3}, "a-c"},
        {"surplus values ignored", abc, {"-"}, {"+", "never"}, Qt::CaseSensitive, {0, 5}, "a+b+c"},
        {"later search sees earlier results",
         "ab",
         {"a", "b"},
         {"b", "c"},
         Qt::CaseSensitive,
         {0, 2},
         "cc"},
        {"case-insensitive",
         "Cat cat CAT",
         {"cat"},
         {"dog"},
         Qt::CaseInsensitive,
         {0, 11},
         "dog dog dog"},
        {"case-sensitive",
         "Cat cat CAT",
         {"cat"},
         {"dog"},
         Qt::CaseSensitive,
         {0, 11},
         "Cat dog CAT"},
        {"empty search text replaces nothing",
         abc,
         {"", "-"},
         {"x", "="},
         Qt::CaseSensitive,
         {0, 5},
         "a=b=c"},
        {"empty range", abc, {"-"}, {}, Qt::CaseSensitive, {5, 0}, "a-b-c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringByReplacingSubStrings(c.text, c.search, c.values, c.options, c.range),
                  c.expected);
    }
    // Start 3 plus length 3 is 6, past the five characters of the text. A range that does not fit
    // gives a null string, not the text unchanged.
    EXPECT_TRUE(
        stringByReplacingSubStrings(abc, {QStringLiteral("-")}, {}, Qt::CaseSensitive, {3, 3})
            .isNull());
    EXPECT_TRUE(
        stringByReplacingSubStrings(abc, {QStringLiteral("-")}, {}, Qt::CaseSensitive, {-1, 2})
            .isNull());
}
