/*
 * Checks the wrappers around ICU regular expressions and date formatting. A regular expression is
 * compiled first and then has to cover the whole text; a date pattern is applied to milliseconds
 * since 1970 under a named locale and zone. Bad input shows up in return values, as an object that
 * is not valid or as a null string, so the tests look at those states as well as at the text.
 */
#include "logging/Icu.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

qint64 ms(const char *iso)
{
    // The ISO text carries its own Z, so the result does not depend on the zone of the machine.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

} // namespace

TEST(Icu, RegexMatchesTheWholeTextOnly)
{
    const Icu::Regex regex(QStringLiteral("b+"));
    ASSERT_TRUE(regex.isValid());
    EXPECT_TRUE(regex.matchesWhole(QStringLiteral("bbb")));
    EXPECT_FALSE(regex.matchesWhole(QStringLiteral("abbb")));
    EXPECT_FALSE(regex.matchesWhole(QStringLiteral("bbb\n")));
    EXPECT_FALSE(regex.matchesWhole(QString()));
    EXPECT_TRUE(Icu::matchesWhole(QStringLiteral("\\p{L}+"), QStringLiteral("Zoë")));
}

TEST(Icu, BrokenPatternIsReportedNotThrown)
{
    const Icu::Regex regex(QStringLiteral("(unclosed"));
    EXPECT_FALSE(regex.isValid());
    EXPECT_FALSE(regex.errorText().isEmpty());
    EXPECT_FALSE(regex.matchesWhole(QStringLiteral("(unclosed")));
}

TEST(Icu, DatePatternsWithLocaleAndZone)
{
    struct Case
    {
        const char *pattern;
        const char *locale;
        const char *zone;
        const char *expected;
    };
    // 2026-12-28 13:45:06.007 UTC, a Monday, day 362 of the year.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "UTC", "2026-12-28 13:45:06.007"},
        {"EEEE, d MMMM yyyy", "en_US", "UTC", "Monday, 28 December 2026"},
        {"EEEE, d. MMMM yyyy", "de_DE", "UTC", "Montag, 28. Dezember 2026"},
        {"h:mm a", "en_US_POSIX", "UTC", "1:45 PM"},
        {"D", "en_US_POSIX", "UTC", "362"},
        {"yyyy 'at' HH'h'", "en_US_POSIX", "UTC", "2026 at 13h"},
        {"''yy''", "en_US_POSIX", "UTC", "'26'"},
        {"'It''s' EEE", "en_US_POSIX", "UTC", "It's Mon"},
        {"HH:mm Z", "en_US_POSIX", "Australia/Sydney", "00:45 +1100"},
        {"HH:mm ZZZZZ", "en_US_POSIX", "America/New_York", "08:45 -05:00"},
        {"YYYY-'W'ww", "en_US_POSIX", "UTC", "2027-W01"},
        {"", "en_US_POSIX", "UTC", ""},
    };
    // Sydney is eleven hours ahead in late December, so 13:45 UTC reads 00:45 there; New York is
    // five hours behind and reads 08:45.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        const QString text =
            Icu::formatDate(QString::fromUtf8(c.pattern), ms("2026-12-28T13:45:06.007Z"),
                            QString::fromLatin1(c.locale), QString::fromLatin1(c.zone));
        // A null string stands for failure. QString compares null and empty as equal, so the empty
        // pattern needs this check besides the comparison.
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(text, QString::fromUtf8(c.expected));
    }
}

TEST(Icu, UnknownFieldLetterGivesNoText)
{
    // An unquoted j is no field the formatter takes, and it spoils the whole text, including the
    // valid year before it.
    EXPECT_TRUE(Icu::formatDate(QStringLiteral("yyyy jjj"), 0, QStringLiteral("en_US_POSIX"),
                                QStringLiteral("UTC"))
                    .isNull());
    // Quoted, the same letters are plain text.
    EXPECT_EQ(Icu::formatDate(QStringLiteral("yyyy 'jjj'"), 0, QStringLiteral("en_US_POSIX"),
                              QStringLiteral("UTC")),
              QStringLiteral("1970 jjj"));
}

TEST(Icu, UnknownZoneGivesNoFormatter)
{
    const Icu::DateFormatter formatter(QStringLiteral("HH:mm"), QStringLiteral("en_US_POSIX"),
                                       QStringLiteral("Mars/Olympus_Mons"));
    EXPECT_FALSE(formatter.isValid());
    EXPECT_TRUE(formatter.format(0).isNull());
}
