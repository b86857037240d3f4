/*
 * Pins the address pattern by its length, quote count and both ends, then shows that plain
 * matching refuses capitals while the lower-casing variant accepts them.
 */
#include "logging/EmailPattern.h"

#include <gtest/gtest.h>

TEST(EmailPattern, IsTheStationsRule)
{
    const QString &pattern = EmailPattern::pattern();
    EXPECT_EQ(pattern.size(), 393);
    EXPECT_EQ(pattern.count(QLatin1Char('"')), 2);
    EXPECT_TRUE(pattern.startsWith(QStringLiteral("(?:[a-z0-9_-]+(?:\\.[a-z0-9!_-]+)*|\"")));
    EXPECT_TRUE(pattern.endsWith(QStringLiteral("|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])+)\\])")));
}

TEST(EmailPattern, MatchesIsCaseSensitiveAndMatchesLowerCasedIsNot)
{
    EXPECT_TRUE(EmailPattern::matches(QStringLiteral("guest@example.com")));
    EXPECT_FALSE(EmailPattern::matches(QStringLiteral("Guest@Example.com")));
    EXPECT_TRUE(EmailPattern::matchesLowerCased(QStringLiteral("Guest@Example.com")));
    // Capitals pass in the check before this one, so the plus sign is what gets the address
    // refused.
    EXPECT_FALSE(EmailPattern::matchesLowerCased(QStringLiteral("Guest+1@Example.com")));
}
