/*
 * Compares the date, hex dump and executable path helpers with exact expected strings, so a change
 * in padding, spacing or wording fails here. Input that cannot be formatted or dumped must give a
 * null or empty string, not a partial result.
 */
#include "logging/DataAdditions.h"
#include "logging/DateAdditions.h"
#include "logging/ObjectAdditions.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(DateAdditions, StringWithUTSFormatUsesLocalTime)
{
    // In 2026, not a leap year, 28 December is day 365 - 3 = 362, and the 7 milliseconds show that
    // SSS pads to 007.
    const QDateTime when(QDate(2026, 12, 28), QTime(13, 45, 6, 7), Qt::LocalTime);
    struct Case
    {
        const char *pattern;
        const char *expected;
    };
    const Case cases[] = {
        {"yyyy-MM-dd", "2026-12-28"},
        {"HH:mm:ss.SSS", "13:45:06.007"},
        {"yyyy-MM-dd 'at' HH:mm", "2026-12-28 at 13:45"},
        {"'Day' D 'of' yyyy", "Day 362 of 2026"},
        {"''yy''", "'26'"},
        {"yyyyMMdd_HHmmss", "20261228_134506"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(DateAdditions::stringWithUTSFormat(when, QString::fromLatin1(c.pattern)),
                  QString::fromLatin1(c.expected));
    }
    // By ISO weeks this Friday still belongs to 2026, so a week-based year would print the wrong
    // number.
    const QDateTime newYear(QDate(2027, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(DateAdditions::stringWithUTSFormat(newYear, QStringLiteral("yyyy/MM/dd")),
              QStringLiteral("2027/01/01"));
    EXPECT_TRUE(DateAdditions::stringWithUTSFormat(QDateTime(), QStringLiteral("yyyy")).isNull());
    EXPECT_TRUE(DateAdditions::stringWithUTSFormat(when, QStringLiteral("yyyy-MM-dd jj")).isNull());
}

TEST(DataAdditions, HexdumpFoldsRepeatedRows)
{
    // The zeros fill three rows: one is printed and two are folded. The last row starts at 48,
    // which is 0x30, and its short hex part is padded to keep the text column in place.
    QByteArray data(48, '\0');
    data.append("a%b");
    EXPECT_EQ(DataAdditions::hexdump(data, {0, data.size()}),
              QStringLiteral(
                  "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
                  "* last line repeated 2 times\n"
                  "00000030  61 25 62                                          |a%b|\n"));
}

TEST(DataAdditions, HexdumpOfARangeShowsPositionsInTheData)
{
    // Offset 20 is 0x14 and holds the letter k; counting from the start of the range would print
    // 00000000.
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(
        DataAdditions::hexdump(data, {20, 16}),
        QStringLiteral(
            "00000014  6b 6c 6d 6e 6f 70 71 72  73 74 75 76 77 78 79 7a  |klmnopqrstuvwxyz|\n"));
    // A row that differs again after a run is printed in full.
    QByteArray runs = QByteArray(32, 'x') + QByteArray(16, 'y') + QByteArray(16, 'x');
    const QStringList lines =
        DataAdditions::hexdump(runs, {0, runs.size()}).split(QLatin1Char('\n'));
    // Four rows give four lines, and the final line end adds an empty fifth piece to the split.
    EXPECT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.value(1), QStringLiteral("* last line repeated 1 times"));
    EXPECT_TRUE(lines.value(2).startsWith(QStringLiteral("00000020  79 ")));
    EXPECT_TRUE(lines.value(3).startsWith(QStringLiteral("00000030  78 ")));
}

TEST(DataAdditions, HexdumpOfAnEmptyOrBadRangeIsEmpty)
{
    const QByteArray data("abc");
    EXPECT_EQ(DataAdditions::hexdump(data, {0, 0}), QString());
    // 2 + 5 runs past the 3 bytes; the range is refused whole, not clipped to the last byte.
    EXPECT_EQ(DataAdditions::hexdump(data, {2, 5}), QString());
    EXPECT_EQ(DataAdditions::hexdump(data, {-1, 2}), QString());
    EXPECT_EQ(DataAdditions::hexdump(QByteArray(), {0, 0}), QString());
}

TEST(ObjectAdditions, PathToSelfIsTheRunningExecutable)
{
    const QString self = ObjectAdditions::pathToSelf();
    ASSERT_FALSE(self.isEmpty());
    EXPECT_TRUE(QFileInfo(self).isExecutable());
    // Canonical paths resolve symbolic links on both sides, so starting the test through a link
    // still matches.
    EXPECT_EQ(QFileInfo(self).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}
