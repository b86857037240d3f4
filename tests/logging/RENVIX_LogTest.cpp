/*
 * Checks the logger from the message to standard error, the early buffer and the log file. Lines
 * are kept in the early buffer until setLogFile succeeds, which writes them to the file first;
 * from then on lines go straight to the file. The fixture gives every test a fresh logger, a fixed
 * clock and zone, the name App and an empty folder, so whole lines can be compared. The settings
 * are shared by the whole process, so a loop that resets the logger has to make the ones it needs
 * again.
 */
#include "logging/RENVIX_Log.h"
#include "StdErrRedirect.h"
#include "common/TestSupport.h"
#include "logging/Clock.h"
#include "logging/LogState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// 2012-10-05 14:03:11.123 in Sydney (+1000 before daylight saving starts on 7 October).
const QDateTime kFixedNow =
    QDateTime::fromString(QStringLiteral("2012-10-05T04:03:11.123Z"), Qt::ISODateWithMs);
// 04:03 UTC plus ten hours. The formatter must be set to Sydney for lines to carry this stamp.
const QString kStamp = QStringLiteral("[2012/10/05 14:03:11.123 +1000]");

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first, because the zone and the name set below have to survive it.
        RENVIX_Log::resetForTesting();
        LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
        Clock::setSourceForTesting([] { return kFixedNow; });
        RENVIX_Log::setApplicationName(QStringLiteral("App"));
        // The folder is named after the running test, so tests do not find each other's files.
        fFolder =
            TestSupport::isolatedHome() + QStringLiteral("/logs-") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left, since several tests check that a file does
        // not exist.
        QDir(fFolder).removeRecursively();
        QDir().mkpath(fFolder);
    }
    void TearDown() override
    {
        // Some tests leave a log file in use, so the logger is reset before the folder is removed.
        RENVIX_Log::resetForTesting();
        Clock::setSourceForTesting({});
        QDir(fFolder).removeRecursively();
    }
    QString path(const QString &name) const { return fFolder + QLatin1Char('/') + name; }

    // The early buffer's lines with the level letter kept and the fixed stamp taken out.
    static QStringList bufferLines()
    {
        QStringList lines = RENVIX_Log::earlyBufferForTesting().split(QLatin1Char('\n'));
        // Each line ends in a line feed, so the split leaves an empty piece at the end. An empty
        // buffer gives just that piece and comes out as no lines.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Takes the blank before the stamp along: "D [stamp] a" becomes "D a", and an empty
        // message becomes "D " with its last blank.
        for (QString &line : lines)
            line.replace(QLatin1Char(' ') + kStamp, QString());
        return lines;
    }

    QString fFolder;
};

// Whole lines are appended until the size is reached, so another size would be overshot: 100 would
// give 128 bytes.
QByteArray filledLines(qint64 size, char fill)
{
    // Lines of 64 bytes (63 fill bytes and a line feed); size must be a multiple of 64.
    QByteArray line(63, fill);
    line.append('\n');
    QByteArray out;
    out.reserve(size);
    while (out.size() < size)
        out.append(line);
    return out;
}

} // namespace

TEST_F(LogTest, WithoutStdErrAndFileNothingIsWrittenAnywhere)
{
    StdErrRedirect err;
    // The numbers up to 7 go beyond the levels that have a label of their own; those must be
    // dropped too.
    for (unsigned level = 0; level < 8; ++level)
        RENVIX_Log::logLevel(level, QStringLiteral("dropped"));
    RENVIX_Log::debug(QStringLiteral("dropped\ntoo"));
    RENVIX_Log::err(QStringLiteral("dropped"));
    RENVIX_Log::logData(QByteArray("abc"));
    EXPECT_TRUE(err.captured().isEmpty());
    // The buffer exists but stays empty: messages are not kept for a log file that might be set
    // later.
    EXPECT_TRUE(RENVIX_Log::hasEarlyBufferForTesting());
    EXPECT_TRUE(RENVIX_Log::earlyBufferForTesting().isEmpty());
}

TEST_F(LogTest, LevelsHaveTheirLabelsAndLetters)
{
    struct Case
    {
        unsigned level;
        const char *stdErrLine;
        const char *bufferLine;
    };
    // Level 7 has no label of its own and is treated as debug. The debug labels carry the
    // application name on standard error, while the buffered lines have just the letter.
    const Case cases[] = {
        {0, "INFO: Package written\n", "I [2012/10/05 14:03:11.123 +1000] Package written\n"},
        {1, "DEBUG: App: Package written\n", "D [2012/10/05 14:03:11.123 +1000] Package written\n"},
        {2, "DEBUG2: App: Package written\n",
         "D2 [2012/10/05 14:03:11.123 +1000] Package written\n"},
        {3, "ERROR: Package written\n", "E [2012/10/05 14:03:11.123 +1000] Package written\n"},
        {4, "WARN: Package written\n", "W [2012/10/05 14:03:11.123 +1000] Package written\n"},
        {7, "DEBUG: App: Package written\n", "D [2012/10/05 14:03:11.123 +1000] Package written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        RENVIX_Log::resetForTesting();
        // The reset has dropped the zone and name set by the fixture, so both are set again for
        // each row.
        LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
        RENVIX_Log::setApplicationName(QStringLiteral("App"));
        RENVIX_Log::setShouldLogToStdErr(true);
        StdErrRedirect err;
        RENVIX_Log::logLevel(c.level, QStringLiteral("Package written"));
        EXPECT_EQ(err.captured(), QByteArray(c.stdErrLine));
        EXPECT_EQ(RENVIX_Log::earlyBufferForTesting(), QString::fromUtf8(c.bufferLine));
    }
}

TEST_F(LogTest, ApplicationNameGoesIntoFileLinesWhenSwitchedOn)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    RENVIX_Log::setShouldLogAppName(true);
    StdErrRedirect err;
    RENVIX_Log::err(QStringLiteral("Package failed"));
    // The switch changes the buffered line alone; the error line on standard error has no name
    // either way.
    EXPECT_EQ(RENVIX_Log::earlyBufferForTesting(),
              QStringLiteral("E [2012/10/05 14:03:11.123 +1000] App: Package failed\n"));
    EXPECT_EQ(err.captured(), QByteArray("ERROR: Package failed\n"));
}

TEST_F(LogTest, SetApplicationNameChangesTheDebugLabelAtOnce)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    RENVIX_Log::debug(QStringLiteral("one"));
    // The label must be made from the current name at each call, so a label kept from the first
    // message would fail here.
    RENVIX_Log::setApplicationName(QStringLiteral("Other"));
    RENVIX_Log::debug(QStringLiteral("two"));
    RENVIX_Log::logLevel(RENVIX_Log::LogLevelDebug2, QStringLiteral("three"));
    EXPECT_EQ(err.captured(),
              QByteArray("DEBUG: App: one\nDEBUG: Other: two\nDEBUG2: Other: three\n"));
}

TEST_F(LogTest, MessagesAreWrittenAsUtf8)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    // The percent signs must come through as they are, so the message may not be used as a format.
    // The ë becomes the two bytes c3 ab.
    RENVIX_Log::err(QStringLiteral("Zoë %1 100%"));
    EXPECT_EQ(err.captured(), QByteArray("ERROR: Zo\xc3\xab %1 100%\n"));
}

TEST_F(LogTest, DebugLogsOneLinePerTextLine)
{
    struct Case
    {
        const char *text;
        QStringList lines;
    };
    // A line feed separates lines and does not end them: "a\n" gives a second, empty line, and an
    // empty text still gives one.
    const Case cases[] = {
        {"plain", {QStringLiteral("D plain")}},
        {"a\nb", {QStringLiteral("D a"), QStringLiteral("D b")}},
        {"a\n", {QStringLiteral("D a"), QStringLiteral("D ")}},
        {"a\n\nb", {QStringLiteral("D a"), QStringLiteral("D "), QStringLiteral("D b")}},
        {"", {QStringLiteral("D ")}},
    };
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RENVIX_Log::resetForTesting();
        LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
        RENVIX_Log::setShouldLogToStdErr(true);
        RENVIX_Log::debug(QString::fromUtf8(c.text));
        EXPECT_EQ(bufferLines(), c.lines);
    }
}

// A line feed inside a message must not start a new line in the log, or a text from outside could
// look like an entry of its own. Control characters are therefore written as visible escapes, and
// a debug text is first split at its line feeds, so just the other controls are left to escape
// there.
TEST_F(LogTest, EachMessageAndEachGuestTextIsOneLineWithItsControlsEscaped)
{
    const struct
    {
        const char *name;
        // Each row brings its own call, because err, debug and the address check take different
        // ways to the same output.
        std::function<void()> log;
        QByteArray stdErr;
        QString buffer;
    } cases[] = {
        {"a line end in an error",
         [] { RENVIX_Log::err(QStringLiteral("bad\nE [2012/10/05 14:03:11.123 +1000] forged")); },
         "ERROR: bad\\nE [2012/10/05 14:03:11.123 +1000] forged\n",
         QStringLiteral("E ") + kStamp + QStringLiteral(" bad\\nE ") + kStamp +
             QStringLiteral(" forged\n")},
        {"a carriage return and a terminal escape in a debug line",
         [] { RENVIX_Log::debug(QStringLiteral("a\rb\x1b[2Jc")); }, "DEBUG: App: a\\rb\\x1b[2Jc\n",
         QStringLiteral("D ") + kStamp + QStringLiteral(" a\\rb\\x1b[2Jc\n")},
        {"a line end in the guest's address",
         [] { RENVIX_Log::validateEmailAddress(QStringLiteral("g@example.com\nD forged")); },
         "DEBUG: App: Passed emailAddress=[g@example.com\\nD forged] with length=[22]...\n",
         QStringLiteral("D ") + kStamp +
             QStringLiteral(
                 " Passed emailAddress=[g@example.com\\nD forged] with length=[22]...\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RENVIX_Log::resetForTesting();
        LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
        RENVIX_Log::setApplicationName(QStringLiteral("App"));
        RENVIX_Log::setShouldLogToStdErr(true);
        StdErrRedirect err;
        c.log();
        // The length of 22 in the address row counts the text as it was given: 13 characters, one
        // line feed and 8 more. The escaped form is one longer.
        EXPECT_EQ(err.captured(), c.stdErr);
        EXPECT_EQ(RENVIX_Log::earlyBufferForTesting(), c.buffer);
    }
}

// A row has the offset in eight hex digits, two groups of eight bytes, and the text between bars.
// Short rows are padded so that the text column stays in place, and a percent sign is doubled in
// the text. The dump goes out at debug level, one line per row.
TEST_F(LogTest, LogDataDumpsRowsOfSixteenBytes)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList lines;
    };
    QByteArray sixteen;
    // Gives the bytes 0x70 to 0x7f, which fill one row exactly and end with the one that is not
    // printable.
    for (int i = 0; i < 16; ++i)
        sixteen.append(static_cast<char>(0x70 + i));
    // The first text has zero bytes in it, so its length is given: 16 bytes for the first row and
    // 5 for the second, at offset 0x10. The literal is split before abc because those letters
    // would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"text with control bytes and a percent sign",
         QByteArray("Hello, world!\x00\x01\x02\x25\x0a"
                    "abc",
                    21),
         {QStringLiteral("D 00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 00 01 02  "
                         "|Hello, world!...|"),
          QStringLiteral("D 00000010  25 0a 61 62 63                                    "
                         "|%%.abc|")}},
        {"sixteen bytes, 0x7f is a dot",
         sixteen,
         {QStringLiteral("D 00000000  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  "
                         "|pqrstuvwxyz{|}~.|")}},
        {"seventeen bytes",
         sixteen + QByteArray("%"),
         {QStringLiteral("D 00000000  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  "
                         "|pqrstuvwxyz{|}~.|"),
          QStringLiteral("D 00000010  25                                                "
                         "|%%|")}},
        {"eight bytes",
         QByteArray("\xff\x80 ~!\t\r\n", 8),
         {QStringLiteral("D 00000000  ff 80 20 7e 21 09 0d 0a                           "
                         "|.. ~!...|")}},
        {"empty", QByteArray(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RENVIX_Log::resetForTesting();
        LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
        RENVIX_Log::setShouldLogToStdErr(true);
        StdErrRedirect err;
        RENVIX_Log::logData(c.bytes);
        EXPECT_EQ(bufferLines(), c.lines);
    }
}

TEST_F(LogTest, LogDataExampleComesOutByteForByteOnStdErr)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    // The same bytes as in the first row of the table above, this time compared on standard error,
    // where the name follows the label and the doubled percent sign must stay doubled.
    RENVIX_Log::logData(QByteArray("Hello, world!\x00\x01\x02\x25\x0a"
                                   "abc",
                                   21));
    EXPECT_EQ(err.captured(),
              QByteArray("DEBUG: App: 00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 00 01 02  "
                         "|Hello, world!...|\n"
                         "DEBUG: App: 00000010  25 0a 61 62 63                                    "
                         "|%%.abc|\n"));
}

TEST_F(LogTest, EarlyBufferDropsItsFirstTenThousandCharactersPastTheCap)
{
    // A stream opened by someone else makes the logger write, but while the early buffer exists
    // the lines go into the buffer, not into that stream.
    const QString otherPath = path(QStringLiteral("other.log"));
    FILE *other = std::fopen(QFile::encodeName(otherPath).constData(), "w");
    ASSERT_NE(other, nullptr);
    LogState::setLogFileHandle(other);

    // The letter with its blank is 2 characters, the stamp 31, and the blank and line feed 2, so
    // 35 in all.
    const qsizetype lineOverhead = QStringLiteral("D ").size() + kStamp.size() + 2; // blank, \n
    // Leaves room for the rest of the line, so that this one message fills the buffer exactly to
    // the cap.
    const QString big(RENVIX_Log::kEarlyBufferCap - lineOverhead, QLatin1Char('a'));
    RENVIX_Log::debug(big);
    ASSERT_EQ(RENVIX_Log::earlyBufferForTesting().size(), RENVIX_Log::kEarlyBufferCap);

    // Exactly at the cap nothing is dropped yet.
    RENVIX_Log::debug(QStringLiteral("x"));
    QString buffer = RENVIX_Log::earlyBufferForTesting();
    const QString expectedAfterX = QStringLiteral("D ") + kStamp + QLatin1Char(' ') + big +
                                   QStringLiteral("\nD ") + kStamp + QStringLiteral(" x\n");
    // The size is tested before a line is added, not after. The buffer was at the cap and not past
    // it, so this line is added whole and takes it 36 characters over.
    ASSERT_EQ(buffer, expectedAfterX);

    // Past it, the first 10,000 characters go before the next line is appended.
    RENVIX_Log::debug(QStringLiteral("y"));
    buffer = RENVIX_Log::earlyBufferForTesting();
    // The cut counts characters and not lines, so the buffer now begins in the middle of the long
    // message.
    EXPECT_EQ(buffer, expectedAfterX.mid(RENVIX_Log::kEarlyBufferTrim) + QStringLiteral("D ") +
                          kStamp + QStringLiteral(" y\n"));

    // The logger has to let go of the stream before it is closed, or it would keep a pointer to a
    // closed one.
    LogState::setLogFileHandle(nullptr);
    std::fclose(other);
    // Looked at after fclose, which writes out what stdio still held, so a line sent to the stream
    // would show.
    EXPECT_EQ(QFileInfo(otherPath).size(), 0);
}

TEST_F(LogTest, SetLogFileWritesTheEarlyBufferFirstThenLinesGoStraightToTheFile)
{
    const QString logPath = path(QStringLiteral("App.log"));
    // The file has content beforehand, to show that setLogFile appends and does not start it anew.
    ASSERT_TRUE(TestSupport::writeFile(logPath, "previous run\n"));
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    RENVIX_Log::err(QStringLiteral("x"));
    ASSERT_TRUE(RENVIX_Log::setLogFile(logPath));
    // The buffer is gone, not just empty; its absence is what sends later lines straight to the
    // file.
    EXPECT_FALSE(RENVIX_Log::hasEarlyBufferForTesting());
    EXPECT_EQ(TestSupport::readFile(logPath),
              QByteArray("previous run\nE [2012/10/05 14:03:11.123 +1000] x\n"));

    // Unbuffered: the line is in the file without any flush.
    RENVIX_Log::logLevel(RENVIX_Log::LogLevelWarn, QStringLiteral("later"));
    EXPECT_EQ(TestSupport::readFile(logPath),
              QByteArray("previous run\nE [2012/10/05 14:03:11.123 +1000] x\n"
                         "W [2012/10/05 14:03:11.123 +1000] later\n"));
    // Standard error was switched on before the file was set, so it stays a separate output and
    // gets both messages.
    EXPECT_EQ(err.captured(), QByteArray("ERROR: x\nWARN: later\n"));

    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(logPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664u);

    // A second log file is refused and changes nothing.
    EXPECT_FALSE(RENVIX_Log::setLogFile(path(QStringLiteral("Second.log"))));
    // The refusal has to come before the second file is opened, since opening it would create it.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Second.log"))));
    EXPECT_NE(LogState::logFileHandle(), nullptr);
}

TEST_F(LogTest, SetLogFileWithStdErrOffRedirectsStandardErrorIntoTheFile)
{
    StdErrGuard guard;
    const QString logPath = path(QStringLiteral("App.log"));
    ASSERT_TRUE(RENVIX_Log::setLogFile(logPath));
    RENVIX_Log::debug(QStringLiteral("from the logger"));
    const char other[] = "written by another component\n";
    // Writes to the descriptor directly, which shows that descriptor 2 itself was redirected and
    // not just the stdio stream. The size leaves out the zero at the end of the array.
    ASSERT_EQ(::write(STDERR_FILENO, other, sizeof other - 1),
              static_cast<ssize_t>(sizeof other - 1));
    std::fprintf(stderr, "through stdio\n");
    std::fflush(stderr);
    EXPECT_EQ(TestSupport::readFile(logPath),
              QByteArray("D [2012/10/05 14:03:11.123 +1000] from the logger\n"
                         "written by another component\nthrough stdio\n"));
}

TEST_F(LogTest, SetLogFileStandardisesThePath)
{
    StdErrGuard guard;
    // The path starts with a tilde and has a step through sub and back. Both must be resolved, so
    // that the line ends up in App.log in the test's folder.
    const QString relative = QStringLiteral("~/") +
                             QDir(TestSupport::isolatedHome()).relativeFilePath(fFolder) +
                             QStringLiteral("/sub/../App.log");
    QDir().mkpath(path(QStringLiteral("sub")));
    ASSERT_TRUE(RENVIX_Log::setLogFile(relative));
    RENVIX_Log::debug(QStringLiteral("here"));
    EXPECT_TRUE(TestSupport::readFile(path(QStringLiteral("App.log"))).endsWith("here\n"));
}

TEST_F(LogTest, SetLogFileFailureKeepsTheEarlyBuffer)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    RENVIX_Log::err(QStringLiteral("before"));
    const QString missing = path(QStringLiteral("no/such/folder/App.log"));
    EXPECT_FALSE(RENVIX_Log::setLogFile(missing));
    // A null path fails without a message of its own: the buffer below holds a single failure
    // line, the one for the missing folder.
    EXPECT_FALSE(RENVIX_Log::setLogFile(QString()));
    EXPECT_TRUE(RENVIX_Log::hasEarlyBufferForTesting());
    // The line logged before the failure is still there, so a later setLogFile can write it.
    EXPECT_EQ(bufferLines(),
              (QStringList{QStringLiteral("E before"),
                           QStringLiteral("D Failed to open log file at ") + missing +
                               QStringLiteral("; error 2 \"No such file or directory\"")}));
    EXPECT_EQ(LogState::logFileHandle(), nullptr);
}

TEST_F(LogTest, RollsAtExactlyTheThreshold)
{
    struct Case
    {
        qint64 size;
        bool rolled;
    };
    // One byte below the size leaves the file alone; reaching it is enough to roll.
    const Case cases[] = {{RENVIX_Log::kRollSize - 1, false}, {RENVIX_Log::kRollSize, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QString logPath = path(QStringLiteral("App.log"));
        const QString oldPath = path(QStringLiteral("App_old.log"));
        // Removes an old file from the pass before, so that its existence tells about this row
        // alone.
        QFile::remove(oldPath);
        // One byte less, because the line feed added next brings the content to the exact size.
        QByteArray content(c.size - 1, 'z');
        content.append('\n');
        ASSERT_TRUE(TestSupport::writeFile(logPath, content));
        RENVIX_Log::rollLogFileIfNecessary(logPath);
        if (c.rolled) {
            EXPECT_EQ(QFileInfo(logPath).size(), 0);
            EXPECT_EQ(TestSupport::readFile(oldPath), content);
            struct stat info
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(oldPath).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0664u);
        } else {
            EXPECT_EQ(QFileInfo(logPath).size(), c.size);
            EXPECT_FALSE(QFileInfo::exists(oldPath));
        }
    }
}

TEST_F(LogTest, RollLogsWhatItDoes)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    const QString logPath = path(QStringLiteral("App.log"));
    ASSERT_TRUE(TestSupport::writeFile(logPath, "abc\n"));
    // The file has 4 bytes and the threshold is 4, so it is rolled.
    RENVIX_Log::rollLogFile(logPath, QString(), 4);
    EXPECT_EQ(bufferLines(),
              (QStringList{QStringLiteral("D Rolling log file."),
                           QStringLiteral("D Rolled previous log file into ") +
                               path(QStringLiteral("App_old.log")),
                           QStringLiteral("D Starting new log file at ") + logPath}));
    // A missing file and a smaller one are left alone silently.
    RENVIX_Log::resetForTesting();
    RENVIX_Log::setShouldLogToStdErr(true);
    // The threshold of 0 would let a file of any size roll, so it is the missing file that stops
    // this one.
    RENVIX_Log::rollLogFile(path(QStringLiteral("missing.log")), QString(), 0);
    // The roll above left this file without content, so it stays below a threshold of 1.
    RENVIX_Log::rollLogFile(logPath, QString(), 1);
    EXPECT_TRUE(RENVIX_Log::earlyBufferForTesting().isEmpty());
}

TEST_F(LogTest, OldFileNameComesFromThePath)
{
    struct Case
    {
        const char *name;
        const char *oldName;
    };
    // The suffix goes before the last dot, so App.2012.log keeps its first one. A name without an
    // extension gets .log.
    const Case cases[] = {
        {"App.log", "App_old.log"},
        {"App", "App_old.log"},
        {"App.txt", "App_old.txt"},
        {"App.2012.log", "App.2012_old.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString logPath = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestSupport::writeFile(logPath, "line\n"));
        RENVIX_Log::rollLogFile(logPath, QString(), 1);
        EXPECT_EQ(TestSupport::readFile(path(QString::fromLatin1(c.oldName))),
                  QByteArray("line\n"));
        // App.log and App share one old name. Rolling appends to an old file, so without this
        // removal the second row would find the line twice.
        QFile::remove(path(QString::fromLatin1(c.oldName)));
    }
    // An explicit target wins, and the current file is appended after what it holds.
    const QString logPath = path(QStringLiteral("App.log"));
    const QString target = path(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(TestSupport::writeFile(logPath, "new\n"));
    ASSERT_TRUE(TestSupport::writeFile(target, "old\n"));
    RENVIX_Log::rollLogFile(logPath, target, 1);
    EXPECT_EQ(TestSupport::readFile(target), QByteArray("old\nnew\n"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("App_old.log"))));
}

// When old and current content together pass the cap, bytes are dropped from the front up to the
// start of a line, so the old file never begins with half a line.
TEST_F(LogTest, OldFileIsCappedAtALineStart)
{
    const qint64 cap = RENVIX_Log::kOldFileCap;
    struct Case
    {
        const char *name;
        QByteArray old;
        QByteArray current;
        QByteArray kept;
    };
    // The cap is a multiple of 64, so this fills it exactly. Three more bytes put the cut inside
    // the first line, and that whole line of 64 bytes goes.
    const QByteArray fullOld = filledLines(cap, 'o');
    QByteArray lineFeedAtCut("a\n");
    // Two bytes, cap - 4 letters and a line feed make cap - 1. With the 3 new bytes that is 2 too
    // many, and the line feed is the second of them, so what follows already starts a line.
    lineFeedAtCut.append(QByteArray(cap - 4, 'b')).append('\n');
    const Case cases[] = {
        // 3 + 10 MiB bytes: the first whole line goes, the newest complete lines stay.
        {"full old file", fullOld, "xy\n", fullOld.mid(64) + "xy\n"},
        // A line feed right at the cut position keeps exactly 10 MiB.
        {"line feed at the cut", lineFeedAtCut, "xy\n", lineFeedAtCut.mid(2) + "xy\n"},
        // No line feed from the cut on: nothing is kept.
        {"no line feed", QByteArray(cap, 'n'), "xyz", QByteArray()},
        {"within the cap", "old\n", "xy\n", "old\nxy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString logPath = path(QStringLiteral("App.log"));
        const QString oldPath = path(QStringLiteral("App_old.log"));
        ASSERT_TRUE(TestSupport::writeFile(logPath, c.current));
        ASSERT_TRUE(TestSupport::writeFile(oldPath, c.old));
        // The current content has 3 bytes in each row, which just reaches this threshold.
        RENVIX_Log::rollLogFile(logPath, QString(), 3);
        const QByteArray kept = TestSupport::readFile(oldPath);
        EXPECT_LE(kept.size(), cap);
        EXPECT_EQ(kept.size(), c.kept.size());
        // Compared inside EXPECT_TRUE, so that a failure does not print megabytes; the sizes are
        // compared on their own before.
        EXPECT_TRUE(kept == c.kept);
        // The current file is emptied in every row, even where nothing of the old and new content
        // could be kept.
        EXPECT_EQ(QFileInfo(logPath).size(), 0);
    }
}

TEST_F(LogTest, OldFileThatCannotBeWrittenKeepsTheCurrentFile)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    const QString logPath = path(QStringLiteral("App.log"));
    const QString target = path(QStringLiteral("a-folder"));
    // A folder cannot be opened as a file for writing, so the roll fails at its target.
    QDir().mkpath(target);
    ASSERT_TRUE(TestSupport::writeFile(logPath, "keep me\n"));
    RENVIX_Log::rollLogFile(logPath, target, 1);
    // The current file may be emptied only after its content has reached the old file; otherwise
    // these lines would be lost.
    EXPECT_EQ(TestSupport::readFile(logPath), QByteArray("keep me\n"));
    EXPECT_EQ(bufferLines(),
              (QStringList{QStringLiteral("D Rolling log file."),
                           QStringLiteral("D Error writing old log file to ") + target}));
}

TEST_F(LogTest, SetLogFileRollsALargeFileFirst)
{
    StdErrGuard guard;
    const QString logPath = path(QStringLiteral("App.log"));
    // Exactly the size at which a file is rolled, so setLogFile has to move it away before it
    // opens the log.
    const QByteArray content = filledLines(RENVIX_Log::kRollSize, 'r');
    ASSERT_TRUE(TestSupport::writeFile(logPath, content));
    ASSERT_TRUE(RENVIX_Log::setLogFile(logPath));
    RENVIX_Log::debug(QStringLiteral("fresh"));
    EXPECT_EQ(TestSupport::readFile(path(QStringLiteral("App_old.log"))), content);
    // The new message is alone in the file, which shows that the log was opened after the roll and
    // not before it.
    EXPECT_EQ(TestSupport::readFile(logPath),
              QByteArray("D [2012/10/05 14:03:11.123 +1000] fresh\n"));
}

TEST_F(LogTest, FatalLogsAnErrorAndNeverReturns)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    // The parked thread outlives the test; the process ends it at exit.
    std::thread([] { RENVIX_Log::fatal(QStringLiteral("cannot go on")); }).detach();
    // The thread cannot be joined, as fatal does not return, so the test polls for the text: at
    // most 500 waits of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !err.captured().contains("cannot go on"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(err.captured(), QByteArray("ERROR: cannot go on\n"));
}

TEST_F(LogTest, ValidateEmailAddressAcceptsTheStationsAddressesOnly)
{
    struct Case
    {
        const char *address;
        bool valid;
    };
    // Capitals are accepted, so the text is lower-cased before it is matched. An exclamation mark
    // passes after a dot in the first part but not at its start. A blank or line feed around a
    // good address makes it fail, because the whole text has to match.
    const Case cases[] = {
        {"guest@example.com", true},
        {"Guest.Name@Example.COM", true},
        {"first_last-1@sub.example.co.uk", true},
        {"a.b!c@example.com", true},
        {"\"quoted,guest\"@example.com", true},
        {"\"quoted guest\"@example.com", false},
        {"\"esc\\\"aped\"@example.com", true},
        {"user@[192.168.0.1]", true},
        {"user@[1.2.3.tag:xyz]", true},
        {"x@a-b.io", true},
        {"guest+tag@example.com", false},
        {"guest@localhost", false},
        {"g\xc3\xa4st@example.com", false},
        {"guest@ex\xc3\xa4mple.com", false},
        {"guest@-example.com", false},
        {"guest@example-.com", false},
        {"guest@@example.com", false},
        {"!guest@example.com", false},
        {".guest@example.com", false},
        {"guest.@example.com", false},
        {"guest@example..com", false},
        {"user@[256.1.1.1]", false},
        {" guest@example.com", false},
        {"guest@example.com ", false},
        {"guest@example.com\n", false},
        {"guest example@example.com", false},
        {"", false},
        {"@example.com", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(RENVIX_Log::validateEmailAddress(QString::fromUtf8(c.address)), c.valid);
    }
}

TEST_F(LogTest, ValidateEmailAddressLogsTheTextAndItsLength)
{
    RENVIX_Log::setShouldLogToStdErr(true);
    StdErrRedirect err;
    EXPECT_TRUE(RENVIX_Log::validateEmailAddress(QStringLiteral("Guest@Example.com")));
    // The text is logged as it was given, capitals included, although the match works on lower
    // case. Its 17 characters are 5 before the @, the @ itself and 11 after it.
    EXPECT_EQ(
        err.captured(),
        QByteArray("DEBUG: App: Passed emailAddress=[Guest@Example.com] with length=[17]...\n"));
}
