/*
 * Checks the time stamp, application name and date formatter that the logger shares with LogState.
 * The fixture resets the logger before and after a test; tests that need a known stamp also fix
 * the clock and rebuild the formatter for a zone before they read it. A name set through either
 * class must be seen through the other and in the logged lines.
 */
#include "logging/LogState.h"
#include "StdErrRedirect.h"
#include "logging/Clock.h"
#include "logging/Icu.h"
#include "logging/RENVIX_Log.h"

#include <gtest/gtest.h>

namespace {

class LogStateTest : public ::testing::Test
{
protected:
    void SetUp() override { RENVIX_Log::resetForTesting(); }
    void TearDown() override
    {
        // Takes the test's fixed instant out of the clock, so that it does not reach a later test.
        Clock::setSourceForTesting({});
        RENVIX_Log::resetForTesting();
    }
};

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST_F(LogStateTest, StampUsesTheCalendarYearAroundNewYear)
{
    struct Case
    {
        const char *instant;
        const char *zone;
        const char *stamp;
    };
    // 04:03 UTC is 14:03 in Sydney at +1000, and 08:00 UTC is 03:00 in New York at -0500.
    const Case cases[] = {
        {"2012-10-05T04:03:11.123Z", "Australia/Sydney", "[2012/10/05 14:03:11.123 +1000]"},
        // Both fall in the first week of 2027 by week numbering; the stamp keeps the real year.
        {"2026-12-28T09:30:00.000Z", "UTC", "[2026/12/28 09:30:00.000 +0000]"},
        {"2026-12-31T23:59:59.999Z", "UTC", "[2026/12/31 23:59:59.999 +0000]"},
        {"2027-01-01T00:00:00.000Z", "UTC", "[2027/01/01 00:00:00.000 +0000]"},
        {"2027-01-01T08:00:00.000Z", "America/New_York", "[2027/01/01 03:00:00.000 -0500]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instant);
        LogState::resetLogDateFormatter(QString::fromLatin1(c.zone));
        const QDateTime when = utc(c.instant);
        // The lambda holds its own copy of the instant, because the clock source stays in place
        // after this pass of the loop has destroyed the local variable.
        Clock::setSourceForTesting([when] { return when; });
        EXPECT_EQ(LogState::logDateString(), QString::fromLatin1(c.stamp));
        EXPECT_EQ(RENVIX_Log::logDateString(), QString::fromLatin1(c.stamp));
    }
}

TEST_F(LogStateTest, WeekYearReallyDiffersInThatWindow)
{
    // Guards the test above: the old pattern would have printed 2027 on 28 December 2026.
    const qint64 ms = utc("2026-12-28T09:30:00.000Z").toMSecsSinceEpoch();
    EXPECT_EQ(Icu::formatDate(QStringLiteral("YYYY"), ms, QStringLiteral("en_US_POSIX"),
                              QStringLiteral("UTC")),
              QStringLiteral("2027"));
    EXPECT_EQ(QString::fromLatin1(LogState::kLogDatePattern),
              QStringLiteral("[yyyy/MM/dd HH:mm:ss.SSS Z]"));
}

TEST_F(LogStateTest, InitializeSetsTheProcessNameAndLoggerAndStateShareIt)
{
    // Read after the fixture's reset and before a name is set, so this is the default.
    EXPECT_EQ(LogState::applicationName(), QStringLiteral("test_logging"));
    LogState::setApplicationName(QStringLiteral("Shared"));
    RENVIX_Log::setShouldLogToStdErr(true);
    RENVIX_Log::setShouldLogAppName(true);
    StdErrRedirect err;
    const QDateTime when = utc("2027-01-01T00:00:00.000Z");
    Clock::setSourceForTesting([when] { return when; });
    LogState::resetLogDateFormatter(QStringLiteral("UTC"));
    RENVIX_Log::logLevel(RENVIX_Log::LogLevelInfo, QStringLiteral("hi"));
    // The buffered line has the name because it was switched on; the INFO line on standard error
    // goes without it.
    EXPECT_EQ(RENVIX_Log::earlyBufferForTesting(),
              QStringLiteral("I [2027/01/01 00:00:00.000 +0000] Shared: hi\n"));
    EXPECT_EQ(err.captured(), QByteArray("INFO: hi\n"));
    RENVIX_Log::setApplicationName(QStringLiteral("Again"));
    EXPECT_EQ(LogState::applicationName(), QStringLiteral("Again"));
}

TEST_F(LogStateTest, FormatterFollowsTheLocalZoneByDefault)
{
    const QDateTime when = QDateTime(QDate(2026, 12, 28), QTime(13, 45, 6, 7), Qt::LocalTime);
    const int offset = when.offsetFromUtc();
    // Builds the offset by hand from seconds: -12600 gives a minus sign, 12600 / 3600 = 3 hours
    // and 1800 / 60 = 30 minutes, so -0330.
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(LogState::formatLogDate(when),
              QStringLiteral("[2026/12/28 13:45:06.007 ") + zone + QLatin1Char(']'));
}
