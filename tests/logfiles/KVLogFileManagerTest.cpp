/*
 * Runs the pruning of old log files, the set-up of the day's log file and the stamped debug line
 * against real files. The LogFiles fixture empties the log folder and the Trash before each test
 * and afterwards takes back the clock, dates, os-release path and stream that a test has set,
 * since these are static and shared. Pruning tests write files, mostly feed their dates by name,
 * and then read the outcome from the folder, the Trash and the captured diagnostics. Set-up tests
 * may redirect the process's real standard error, so they call setupLogFile inside the scope of a
 * StandardErrorGuard.
 */
#include "logfiles/KVLogFileManager.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/Clock.h"
#include "logging/LogState.h"
#include "util/QuilExtras.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

using ItemDates = KVLogFileManager::ItemDates;

// The texts here end in Z and so are read as UTC; without it Qt would take them as local time.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Takes fractions: 3.5 days are 302400000 ms. Each call reads the clock anew, so two calls with
// the same number can differ by some milliseconds.
QDateTime daysAgo(double days)
{
    return QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(-days * 86400000.0));
}

// Items lie directly under Trash/files whatever folder they came from, so the name alone finds
// them. The Trash is emptied beforehand, so a hit comes from the current run.
QString trashFile(const QString &name)
{
    return AppPaths::dataHome() + QStringLiteral("/Trash/files/") + name;
}

// Keeps standard error for the test runner: puts the original back when it goes out of scope.
class StandardErrorGuard
{
public:
    // The duplicate keeps the original open file alive while descriptor 2 is pointed at a log
    // file.
    StandardErrorGuard()
        : fSaved(::dup(STDERR_FILENO))
    {
    }
    ~StandardErrorGuard()
    {
        // Flushed before the switch, so that text still buffered goes to the log file it was
        // written for.
        std::fflush(stderr);
        ::dup2(fSaved, STDERR_FILENO);
        ::close(fSaved);
        // The handle may be stderr itself, which now leads to the runner's output again; left set,
        // later debug lines would land there.
        LogState::setLogFileHandle(nullptr);
    }

private:
    // The duplicate descriptor, owned by this object and closed when the scope ends.
    int fSaved;
};

class LogFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pruning cases that give no baseName rely on this: their files begin with "App".
        LogState::setApplicationName(QStringLiteral("App"));
        // The folders are removed and not made again, so the code under test has to cope with
        // their absence.
        QDir(AppPaths::logFolder()).removeRecursively();
        QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
    }

    void TearDown() override
    {
        // These settings are static and would otherwise reach into the next test.
        KVLogFileManager::setItemDatesReaderForTesting({});
        KVLogFileManager::setOsReleasePathForTesting({});
        Clock::setFixedForTesting({});
        Clock::setSourceForTesting({});
        LogState::resetLogDateFormatter();
        LogState::setLogFileHandle(nullptr);
    }

    // Files judged by the dates given here rather than by the file system's.
    void feedDates(const QHash<QString, ItemDates> &byName)
    {
        // The table is copied into the reader, which stays installed after the argument is gone.
        KVLogFileManager::setItemDatesReaderForTesting(
            [byName](const QString &path) -> std::optional<ItemDates> {
                // Looked up by file name alone, so files of one name in different folders would
                // share their dates.
                const auto found = byName.constFind(QFileInfo(path).fileName());
                // An unlisted name has no attributes at all, as if the file had vanished; the test
                // of missing attributes builds on that.
                if (found == byName.constEnd())
                    return std::nullopt;
                return found.value();
            });
    }

    // Collects the diagnostics from the start of the test. Tests with several cases clear it
    // before each, so that a line from one case cannot satisfy the next.
    DiagnosticCapture fCapture;
};

TEST_F(LogFiles, AgeDateIsTheCreationDateUnlessItIsMissingOrAZeroDate)
{
    const QDateTime modified = utc("2012-10-05T10:00:00.000Z");
    struct Case
    {
        const char *name;
        QDateTime created;
        QDateTime expected;
    };
    // Only the exact zero moments count as missing. One millisecond after the 1970 zero is already
    // a creation date like any other.
    const Case cases[] = {
        {"creation date", utc("2012-10-01T10:00:00.000Z"), utc("2012-10-01T10:00:00.000Z")},
        {"zero date of 1904", utc("1904-01-01T00:00:00.000Z"), modified},
        {"zero date of 1970", utc("1970-01-01T00:00:00.000Z"), modified},
        {"a moment after the 1970 zero", utc("1970-01-01T00:00:00.001Z"),
         utc("1970-01-01T00:00:00.001Z")},
        {"no creation date", QDateTime(), modified},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KVLogFileManager::ageDate({c.created, modified}), c.expected);
    }
}

TEST_F(LogFiles, PruningFollowsNameAgeAndMode)
{
    // Taken once, so that a file can be given exactly this moment. The comparison is strict: a
    // file created at the cut-off stays, one created a millisecond earlier goes.
    const QDateTime cutOff = daysAgo(3);
    struct File
    {
        const char *path; // relative to the pruned folder; a trailing '/' makes a folder
        ItemDates dates;
        const char *outcome; // "kept", "trashed" or "deleted"
    };
    struct Case
    {
        const char *name;
        // Values of the wrong type are passed on as they are. The text "yes" for deleteImmediately
        // and the number 12 for beforeDate are ignored, so the old file goes to the Trash and the
        // one of two days stays.
        QVariantMap options; // "sourcePath" is filled in unless the case uses the log folder
        bool inLogFolder;
        std::vector<File> files;
    };
    // Past the cut-off by either date, so that in cases using it only the name or the mode
    // decides.
    const ItemDates old{daysAgo(10), daysAgo(10)};
    // The first case sets the two dates against each other: created 3.5 days ago and modified just
    // now goes, created 2 days ago and modified 10 days ago stays. So the creation date rules, and
    // the default cut-off lies between 2 and 3.5 days.
    const Case cases[] = {
        {"default options: old matching files go to the Trash",
         {},
         true,
         {{"App_2012-10-01.log", {daysAgo(3.5), daysAgo(0.1)}, "trashed"},
          {"App_2012-10-02.log", {daysAgo(2), daysAgo(10)}, "kept"},
          {"other_2012-10-01.log", old, "kept"}}},
        {"tree mode: a folder named like the base name stays, old files inside it go",
         {{"deleteSubDirectory", true}},
         false,
         {{"App_sub/", old, "kept"},
          {"App_sub/App_inner.log", old, "trashed"},
          {"plain/deeper/App_deep.log", old, "trashed"}}},
        {"direct entries only: files in sub-folders stay",
         {{"deleteSubDirectory", false}},
         false,
         {{"App_sub/App_inner.log", old, "kept"}, {"App_top.log", old, "trashed"}}},
        {"the base name is a case-insensitive prefix",
         {{"baseName", QStringLiteral("App")}},
         false,
         {{"app_x.log", old, "trashed"},
          {"Application.log", old, "trashed"},
          {"MyApp.log", old, "kept"}}},
        {"an empty base name matches no file",
         {{"baseName", QString()}},
         false,
         {{"App_x.log", old, "kept"}, {"other.log", old, "kept"}}},
        {"deleteImmediately removes without the Trash",
         {{"deleteImmediately", true}},
         false,
         {{"App_gone.log", old, "deleted"}, {"App_new.log", {daysAgo(1), daysAgo(1)}, "kept"}}},
        {"zero and missing creation dates fall back to the modification date; the cut-off keeps",
         {{"beforeDate", cutOff}},
         false,
         {{"App_1904.log", {utc("1904-01-01T00:00:00.000Z"), daysAgo(10)}, "trashed"},
          {"App_1970.log", {utc("1970-01-01T00:00:00.000Z"), daysAgo(1)}, "kept"},
          {"App_nobirth.log", {QDateTime(), daysAgo(10)}, "trashed"},
          {"App_cutoff.log", {cutOff, daysAgo(10)}, "kept"},
          {"App_justbefore.log", {cutOff.addMSecs(-1), daysAgo(10)}, "trashed"}}},
        {"wrongly typed options count as absent",
         {{"deleteImmediately", QStringLiteral("yes")}, {"beforeDate", 12}},
         false,
         {{"App_typed.log", old, "trashed"}, {"App_recent.log", {daysAgo(2), daysAgo(2)}, "kept"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch(TestSupport::isolatedHome() + QStringLiteral("/prune-XXXXXX"));
        // SetUp runs once per test, not per case. App_inner.log goes to the Trash in the tree case
        // and must not be found there in the next one, where it is kept.
        QDir(AppPaths::logFolder()).removeRecursively();
        QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
        const QString folder = c.inLogFolder ? AppPaths::logFolder() : scratch.path();
        QHash<QString, ItemDates> dates;
        for (const File &f : c.files) {
            const QString rel = QString::fromLatin1(f.path);
            const QString full = folder + QLatin1Char('/') + rel;
            ASSERT_TRUE(rel.endsWith(QLatin1Char('/')) ? QDir().mkpath(full)
                                                       : TestSupport::writeFile(full, "log\n"));
            // The trailing slash has to go first: the file name of "App_sub/" is empty, that of
            // "App_sub" is the key the reader looks up.
            dates.insert(QFileInfo(QDir::cleanPath(rel)).fileName(), f.dates);
        }
        // Replaces the table of the case before, and comes before the pruning, which would
        // otherwise judge by the wrong dates.
        feedDates(dates);

        QVariantMap options = c.options;
        // The log folder cases leave the option out, and so check that the log folder is the
        // default.
        if (!c.inLogFolder)
            options.insert(QStringLiteral("sourcePath"), folder);
        fCapture.clear();
        KVLogFileManager::deleteOldLogsWithOptions(options);

        for (const File &f : c.files) {
            const QString rel = QDir::cleanPath(QString::fromLatin1(f.path));
            const QString name = QFileInfo(rel).fileName();
            const std::string outcome = f.outcome;
            SCOPED_TRACE(rel.toStdString() + " " + outcome);
            // The place and the Trash together tell the three outcomes apart: a trashed file is
            // missing here and found there, a deleted one is missing in both.
            const bool there = QFileInfo::exists(folder + QLatin1Char('/') + rel);
            const bool inTrash = QFileInfo::exists(trashFile(name));
            EXPECT_EQ(there, outcome == "kept");
            EXPECT_EQ(inTrash, outcome == "trashed");
            // Checked for every file, so a kept file must not be reported either. The brackets
            // enclose the whole name, which keeps one name from matching as part of another.
            EXPECT_EQ(fCapture.contains(QStringLiteral("Item Moved To Trash: [%1]").arg(name)),
                      outcome == "trashed");
            EXPECT_EQ(fCapture.contains(QStringLiteral("Item DELETED: [%1]").arg(name)),
                      outcome == "deleted");
        }
    }
}

// The file is written by its full path and pruned by the short one. If the tilde were taken as a
// folder's name, the old file would still be there.
TEST_F(LogFiles, SourcePathWithATildeIsTheHomeFolder)
{
    const QString folder = QDir::homePath() + QStringLiteral("/tilde-logs");
    ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/App_old.log"), "x"));
    feedDates({{QStringLiteral("App_old.log"), {daysAgo(10), daysAgo(10)}}});
    KVLogFileManager::deleteOldLogsWithOptions(
        {{QStringLiteral("sourcePath"), QStringLiteral("~/tilde-logs")},
         {QStringLiteral("deleteImmediately"), true}});
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/App_old.log")));
}

TEST_F(LogFiles, MissingFolderPrunesNothingAndSaysNothing)
{
    KVLogFileManager::deleteOldLogsWithOptions(
        {{QStringLiteral("sourcePath"), TestSupport::isolatedHome() + QStringLiteral("/nowhere")},
         {QStringLiteral("deleteSubDirectory"), true}});
    KVLogFileManager::deleteOldLogsWithOptions({}); // the log folder does not exist yet either
    // A folder that is missing is an ordinary state, before the first log is written for instance,
    // and deserves no diagnostic.
    EXPECT_TRUE(fCapture.lines().isEmpty()) << fCapture.lines().join(u'\n').toStdString();
}

TEST_F(LogFiles, EmptySourcePathPrunesNothing)
{
    // An empty folder path names no folder; it must not fall back to the working folder.
    QTemporaryDir cwd(TestSupport::isolatedHome() + QStringLiteral("/cwd-XXXXXX"));
    // Bait: its name matches and its date is old, so it would be deleted if the working folder
    // were pruned. QDir takes an empty path for just that folder, hence the danger.
    ASSERT_TRUE(TestSupport::writeFile(cwd.path() + QStringLiteral("/App_here.log"), "x"));
    feedDates({{QStringLiteral("App_here.log"), {daysAgo(10), daysAgo(10)}}});
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    // Listing a folder and walking a tree are separate modes, and each has to refuse the empty
    // path.
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "direct entries");
        KVLogFileManager::deleteOldLogsWithOptions({{QStringLiteral("sourcePath"), QString()},
                                                    {QStringLiteral("deleteSubDirectory"), tree},
                                                    {QStringLiteral("deleteImmediately"), true}});
        EXPECT_TRUE(QFileInfo::exists(cwd.path() + QStringLiteral("/App_here.log")));
    }
    // Must come before cwd is destroyed at the end of the test, or the process would be left in a
    // folder that is gone.
    QDir::setCurrent(saved);
}

TEST_F(LogFiles, MissingItemsAndAttributesAreReportedAndKept)
{
    QTemporaryDir folder(TestSupport::isolatedHome() + QStringLiteral("/prune-XXXXXX"));
    const QString broken = folder.path() + QStringLiteral("/App_link.log");
    // The link's name is listed in the folder, but an existence check follows the link and finds
    // nothing.
    ASSERT_TRUE(QFile::link(folder.path() + QStringLiteral("/no-such-target"), broken));
    const QString vanishing = folder.path() + QStringLiteral("/App_vanishing.log");
    ASSERT_TRUE(TestSupport::writeFile(vanishing, "x"));
    // With an empty table the reader answers for no name, which plays a file that disappears
    // between the listing and the reading of its dates.
    feedDates({}); // no file has attributes

    KVLogFileManager::deleteOldLogsWithOptions({{QStringLiteral("sourcePath"), folder.path()},
                                                {QStringLiteral("deleteImmediately"), true}});
    EXPECT_TRUE(
        fCapture.contains(QStringLiteral("testDirectory=> curItem does NOT exist: ") + broken));
    EXPECT_TRUE(
        fCapture.contains(QStringLiteral("itemIsEarlierThan -> file may NOT exist anymore?????")));
    // Asks about the link itself, because an existence check would say no for a broken link
    // whether or not it had been removed.
    EXPECT_TRUE(QFileInfo(broken).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(vanishing));
}

// No dates are fed here, so the real reader is at work. Whether birth times are recorded depends
// on the file system, and the expectations turn on that.
TEST_F(LogFiles, RealFilesAreJudgedByBirthTimeWhereRecordedElseByModificationTime)
{
    QTemporaryDir folder(TestSupport::isolatedHome() + QStringLiteral("/prune-XXXXXX"));
    const QString path = folder.path() + QStringLiteral("/App_real.log");
    ASSERT_TRUE(TestSupport::writeFile(path, "x"));
    // Sets the access and modification times 864000 seconds back. The birth time cannot be set
    // this way and stays at the moment of writing.
    const timespec times[2] = {{std::time(nullptr) - 10 * 86400, 0},
                               {std::time(nullptr) - 10 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct statx st;
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &st), 0);
    // The kernel sets this bit in the answer only when it filled the birth time in; a successful
    // call alone does not say so.
    const bool birthRecorded = st.stx_mask & STATX_BTIME;
    SCOPED_TRACE(birthRecorded ? "file system records birth times" : "no birth times");

    // Born just now (where recorded), modified ten days ago.
    EXPECT_TRUE(itemIsEarlierThan(path, QDateTime::currentDateTimeUtc().addDays(1)));
    // With a birth time the file is seconds old and not earlier than three days ago; without one
    // its modification ten days ago counts, and it is.
    EXPECT_EQ(itemIsEarlierThan(path, daysAgo(3)), !birthRecorded);
    KVLogFileManager::deleteOldLogsWithOptions({{QStringLiteral("sourcePath"), folder.path()}});
    EXPECT_EQ(QFileInfo::exists(trashFile(QStringLiteral("App_real.log"))), !birthRecorded);
}

TEST_F(LogFiles, DebugWritesOneStampedLineOnlyIntoAnOpenStream)
{
    KVLogFileManager::debug(QStringLiteral("nowhere")); // no stream: nothing, no crash
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // In December Sydney is eleven hours ahead of UTC, so 03:04:05 becomes 14:04:05 on the same
    // day, written with +1100.
    LogState::resetLogDateFormatter(QStringLiteral("Australia/Sydney"));
    const QDateTime when = utc("2012-12-31T03:04:05.006Z"); // the week-numbering year is 2013 here
    Clock::setSourceForTesting([when] { return when; });

    LogState::setLogFileHandle(stream);
    KVLogFileManager::debug(QStringLiteral("Rolling started"));
    // Taken back before the stream is closed, so that LogState never holds a closed one. The next
    // call must then leave no trace.
    LogState::setLogFileHandle(nullptr);
    KVLogFileManager::debug(QStringLiteral("after the stream is gone"));

    // A stream needs repositioning between writing and reading; this also flushes what was
    // written.
    std::rewind(stream);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    // Compares everything in the stream, so a second line from the calls without a stream would
    // show as well.
    EXPECT_EQ(QString::fromUtf8(buffer, static_cast<qsizetype>(n)),
              QStringLiteral("D [2012/12/31 14:04:05.006 +1100] Rolling started\n"));
}

TEST_F(LogFiles, ApplicationNameIsTheExecutableAndIsShared)
{
    // SetUp has stored "App"; the call finds the executable's name and puts it in place of that,
    // as the next check shows.
    const QString name = KVLogFileManager::getApplicationName();
    EXPECT_EQ(name, QStringLiteral("test_logfiles"));
    EXPECT_EQ(LogState::applicationName(), name);
    QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
    EXPECT_EQ(KVLogFileManager::getCopyrightInfo(), QStringLiteral("4.5.6"));
}

// The texts of the diagnostic lines in a log file, and the lines that are no diagnostic line.
QStringList diagnosticTexts(const QString &path)
{
    // Date, time to the millisecond, a name with two numbers in brackets, then the text, which is
    // the captured part.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\S+\\[\\d+:\\d+\\] (.*)$"));
    QStringList texts;
    // A final newline yields one more, empty entry, returned as "other: " with nothing after it.
    // Callers should expect at least, not exactly, the number of lines written.
    for (const QString &line : QString::fromUtf8(TestSupport::readFile(path)).split(u'\n')) {
        const QRegularExpressionMatch m = shape.match(line);
        texts.append(m.hasMatch() ? m.captured(1) : QStringLiteral("other: ") + line);
    }
    return texts;
}

TEST_F(LogFiles, SetupLogFileAppendsTheHeaderToTheDaysFileAndKeepsStandardErrorThere)
{
    QTemporaryDir fixtures;
    const QString osRelease = fixtures.path() + QStringLiteral("/os-release");
    // The pretty name differs from NAME on purpose: the header has to be put together from NAME
    // and VERSION_ID.
    ASSERT_TRUE(TestSupport::writeFile(
        osRelease, "PRETTY_NAME=\"Testix 7\"\nNAME=\"Testix Linux\"\nVERSION_ID=\"7.1\"\n"));
    KVLogFileManager::setOsReleasePathForTesting(osRelease);
    QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
    // 02:30 on 6 October still belongs to the station day of 5 October.
    Clock::setFixedForTesting(QDateTime(QDate(2012, 10, 6), QTime(2, 30)));
    const QString file = AppPaths::logFolder() + QStringLiteral("/test_logfiles_2012-10-05.log");
    // Makes the file exist beforehand; set-up that truncated instead of appending would lose this
    // line.
    ASSERT_TRUE(TestSupport::writeFile(file, "earlier line\n"));

    {
        // From setupLogFile to the closing brace, descriptor 2 leads to the log file. The file is
        // read only after the guard has flushed and put the original back.
        StandardErrorGuard guard;
        ASSERT_TRUE(KVLogFileManager::setupLogFile());
        EXPECT_EQ(LogState::logFileHandle(), stderr);
        KVLogFileManager::debug(QStringLiteral("Rolling started"));
        // Bypasses the logger, so it reaches the file only if the descriptor itself was
        // redirected.
        std::fputs("straight to standard error\n", stderr);
    }

    struct utsname names;
    ASSERT_EQ(::uname(&names), 0);
    const QStringList texts = diagnosticTexts(file);
    // Stops the test here when lines are missing, because the checks below index up to 7.
    ASSERT_GE(texts.size(), 8) << texts.join(u'\n').toStdString();
    const QString separator(59, u'=');
    EXPECT_EQ(texts[0], QStringLiteral("other: earlier line"));
    EXPECT_EQ(texts[1], separator);
    // Only the end is compared, the machine type in parentheses; what comes before it depends on
    // the system the test runs on.
    EXPECT_TRUE(texts[2].endsWith(QStringLiteral(" (%1)").arg(QString::fromUtf8(names.machine))))
        << texts[2].toStdString();
    EXPECT_EQ(texts[3], QStringLiteral("Testix Linux: v7.1"));
    EXPECT_EQ(texts[4], QStringLiteral("test_logfiles => 4.5.6"));
    EXPECT_EQ(texts[5], separator);
    // A debug line begins with "D [" and not with a date, so diagnosticTexts marks it as other.
    // The time is checked for its form only.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^other: D \\[\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                           "[+-]\\d{4}\\] Rolling started$"))
            .match(texts[6])
            .hasMatch())
        << texts[6].toStdString();
    EXPECT_EQ(texts[7], QStringLiteral("other: straight to standard error"));
}

TEST_F(LogFiles, SystemVersionLineComesFromTheOsReleaseFile)
{
    QTemporaryDir fixtures;
    struct Case
    {
        const char *name;
        const char *content; // nullptr: no file
        QString line;
    };
    struct utsname names;
    ASSERT_EQ(::uname(&names), 0);
    // VERSION_ID wins over VERSION, which serves when it is alone, and quotes of either kind are
    // dropped. Without a version the line reports the failure under NAME, and without a file under
    // the kernel's name from uname.
    const Case cases[] = {
        {"version id", "NAME=Testix\nVERSION=\"7.1 (Tortoise)\"\nVERSION_ID=7.1\n",
         QStringLiteral("Testix: v7.1")},
        {"only a version", "NAME='Testix'\nVERSION=\"7.1 (Tortoise)\"\n",
         QStringLiteral("Testix: v7.1 (Tortoise)")},
        {"no version", "NAME=Testix\n",
         QStringLiteral("runShellScript2 failed to get Testix version???")},
        {"no file", nullptr,
         QStringLiteral("runShellScript2 failed to get %1 version???")
             .arg(QString::fromUtf8(names.sysname))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Named after the case, so no case finds the file of an earlier one, and for the last case
        // nothing exists at the path.
        const QString path = fixtures.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        if (c.content) {
            ASSERT_TRUE(TestSupport::writeFile(path, c.content));
        }
        KVLogFileManager::setOsReleasePathForTesting(path);
        fCapture.clear();
        {
            // setupLogFile redirects standard error in every round; the guard undoes it before the
            // next one begins.
            StandardErrorGuard guard;
            KVLogFileManager::setupLogFile();
        }
        EXPECT_TRUE(fCapture.lines().contains(c.line))
            << fCapture.lines().join(u'\n').toStdString();
    }
}

TEST_F(LogFiles, UncreatableLogFolderGivesNoFileAndLeavesStandardErrorAlone)
{
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    QTemporaryDir state(TestSupport::isolatedHome() + QStringLiteral("/state-XXXXXX"));
    // A plain file where a folder is needed makes the creation fail for every user, root included,
    // which missing permissions would not.
    ASSERT_TRUE(
        TestSupport::writeFile(state.path() + QStringLiteral("/Quil"), "a file, no folder"));
    ::setenv("XDG_STATE_HOME", QFile::encodeName(state.path()).constData(), 1);

    struct stat before;
    // The inode behind descriptor 2 identifies the file it leads to; a redirection would change
    // it.
    ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
    {
        StandardErrorGuard guard;
        // True although there is no log file: the return value does not tell whether one was
        // opened, the stream handle does.
        EXPECT_TRUE(KVLogFileManager::setupLogFile());
        struct stat after;
        ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(LogState::logFileHandle(), nullptr);
    }
    ::setenv("XDG_STATE_HOME", savedState.constData(), 1);

    EXPECT_TRUE(fCapture.contains(QStringLiteral("createDirectoryAtPath returned error: ")));
    // Without a folder the header is left out altogether, unlike in the next test, where only the
    // file cannot be opened.
    EXPECT_FALSE(fCapture.lines().contains(QString(59, u'=')));
}

TEST_F(LogFiles, LogFileThatCannotBeOpenedStillGivesTheHeaderOnStandardError)
{
    // Noon, well clear of the change of the station day, so the file's name is sure to carry 5
    // October.
    Clock::setFixedForTesting(QDateTime(QDate(2012, 10, 5), QTime(12, 0)));
    // A folder in the place of the day's file.
    ASSERT_TRUE(
        QDir().mkpath(AppPaths::logFolder() + QStringLiteral("/test_logfiles_2012-10-05.log")));
    struct stat before;
    ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
    {
        // No redirection is expected here, but if one happened the guard would still give the
        // runner its output back.
        StandardErrorGuard guard;
        EXPECT_TRUE(KVLogFileManager::setupLogFile());
        struct stat after;
        ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(LogState::logFileHandle(), nullptr);
    }
    // The header has one separator line at its top and one at its end, so two of them show that it
    // was written in full.
    EXPECT_EQ(fCapture.lines().count(QString(59, u'=')), 2);
}

} // namespace
