/*
 * Checks the file, folder and date helpers of QuilExtras against real folders, real mode bits and
 * real child processes. Most tests are tables: each row builds its own starting state, calls the
 * helper and compares the exact result, with SCOPED_TRACE naming the row that failed. The umask
 * and the beep function belong to the whole process, so small scope objects replace them and reset
 * them on destruction. Where the result depends on the time of day, a fixed clock is set up before
 * the call.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "UtilTestSupport.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "util/QuilExtras.h"

#include <algorithm>
#include <sys/stat.h>

using namespace QuilExtras;
using UtilTest::modeOf;

namespace {

// Sets the process umask for one scope and puts the old one back on destruction. Copying is
// deleted because a second destructor would restore the mask once more, possibly over a newer one.
// The mask applies to all threads of the process.
class Umask
{
public:
    // umask() returns the previous mask while setting the new one, so this single call also yields
    // the value to restore.
    explicit Umask(mode_t mask)
        : fOld(::umask(mask))
    {
    }
    ~Umask() { ::umask(fOld); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t fOld;
};

} // namespace

// ---- createDirectoryIfMissing ------------------------------------------------------------------

TEST(CreateDirectoryIfMissing, ExistingFolderBecomesWorldWritable)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/existing";
    // 0700 lacks the group and other bits, so the 0777 expected below can only come from the call
    // under test.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_TRUE(createDirectoryIfMissing(folder));
    // modeOf also returns the file type bits. Masking with 07777 keeps the nine permission bits
    // and the setuid, setgid and sticky bits.
    EXPECT_EQ(modeOf(folder) & 07777, 0777u);
}

TEST(CreateDirectoryIfMissing, ExistingStickyFolderKeepsItsStickyBit)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/shared";
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    // The sticky bit is set by chmod because POSIX leaves it to the system what mkdir does with
    // bits beyond the permission bits. Starting from 01700, adding 0777 must give 01777, not 0777.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01700), 0);
    EXPECT_TRUE(createDirectoryIfMissing(folder));
    EXPECT_EQ(modeOf(folder) & 07777, 01777u);
}

TEST(CreateDirectoryIfMissing, CreatesEveryMissingLevelWith0777WhateverTheUmask)
{
    // Under this mask a plain mkdir with 0777 gives 0755, so the modes below are reached only if
    // the helper overcomes the mask.
    const Umask mask(022);
    QTemporaryDir dir;
    // Gives the parent a known mode, so that the last check can tell whether the helper touched
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    const QString top = dir.path() + "/packages";
    const QString leaf = top + "/2012-10-05";
    EXPECT_TRUE(createDirectoryIfMissing(leaf));
    EXPECT_TRUE(QFileInfo(leaf).isDir());
    EXPECT_EQ(modeOf(top) & 07777, 0777u);
    EXPECT_EQ(modeOf(leaf) & 07777, 0777u);
    // The existing parent is left alone: only created folders and the target itself change.
    EXPECT_EQ(modeOf(dir.path()) & 07777, 0700u);
}

TEST(CreateDirectoryIfMissing, RefusesWhereAFileStands)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/plain.txt";
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    // The file stands once as the last path component and once as a parent. These rows and the
    // empty path must each return false and log at least one line.
    const struct
    {
        const char *name;
        QString path;
    } cases[] = {
        {"file at the path", file},
        {"file as a parent", file + "/below"},
        {"empty path", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        EXPECT_FALSE(createDirectoryIfMissing(c.path));
        EXPECT_FALSE(capture.lines().isEmpty());
    }
    // The refusals must not have replaced the file with a folder.
    EXPECT_TRUE(QFileInfo(file).isFile());
}

// ---- setPermissionInC --------------------------------------------------------------------------

TEST(SetPermission, ReplacesOnlyThePermissionBits)
{
    // The expected mode is (initial & 07000) | (bits & 0777). For the setgid file, 02750 with 0777
    // gives 02000 | 0777 = 02777. In the last row 07777 is cut to 0777, and 0644 has no special
    // bits to keep, so the result is 0777.
    const struct
    {
        const char *name;
        bool folder;
        mode_t initial;
        mode_t bits;
        mode_t expected;
    } cases[] = {
        {"sticky folder", true, 01755, 0777, 01777},
        {"plain folder", true, 0700, 0777, 0777},
        {"setuid file", false, 04755, 0644, 04644},
        {"setgid file", false, 02750, 0777, 02777},
        {"all special bits", false, 07600, 0, 07000},
        {"special bits asked for are ignored", false, 0644, 07777, 0777},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/item";
        const QByteArray p = QFile::encodeName(path);
        if (c.folder)
            ASSERT_EQ(::mkdir(p.constData(), 0700), 0);
        else
            ASSERT_TRUE(TestSupport::writeFile(path, "x"));
        // mkdir and file creation are subject to the umask, so the exact starting mode is set
        // afterwards.
        ASSERT_EQ(::chmod(p.constData(), c.initial), 0);
        // Linux can drop the setgid bit from a chmod without an error when the file's group is not
        // one of the caller's. This check stops the row there instead of blaming the helper.
        ASSERT_EQ(modeOf(path) & 07777, c.initial);

        EXPECT_TRUE(setPermissionInC(p.constData(), c.bits));
        const mode_t after = modeOf(path);
        EXPECT_EQ(after & 07777, c.expected);
        EXPECT_EQ(S_ISDIR(after), c.folder);
        // Goes back to the starting mode, otherwise setPermission would pass without changing
        // anything.
        ASSERT_EQ(::chmod(p.constData(), c.initial), 0);
        EXPECT_TRUE(setPermission(path, c.bits));
        EXPECT_EQ(modeOf(path) & 07777, c.expected);
    }
}

TEST(SetPermission, FailuresAreReportedOnStandardOutput)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + "/nothing-here";
    // The kernel refuses every mode change on a process's own /proc entries, root included.
    const QString refused = "/proc/self/status";
    // Two different steps fail here. The missing path already fails when its info is read, while
    // the /proc entry can be read and fails at chmod. The texts are compared whole, so the leading
    // newline of the first one counts. The 0xffffffff is -1 printed as 32 bits.
    const struct
    {
        const char *name;
        QString path;
        std::string expected;
    } cases[] = {
        {"missing item", missing,
         "\nsetPermission => Unable to get info on itemPath = [" + missing.toStdString() +
             "]!!!\n"},
        {"chmod refused", refused,
         "setPermission => chmod newFolderMode FAILED with errorCode = [-1] = [0xffffffff]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const bool result = setPermission(c.path, 0777);
        // The capture ends before the first EXPECT, because GoogleTest prints its failures to
        // standard output too and they would land in the captured text.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        EXPECT_EQ(out, c.expected);
    }
}

// ---- The station day ---------------------------------------------------------------------------

TEST(StationDay, ChangesAtThreeInTheMorning)
{
    // The day is the date of the time three hours earlier. 02:30 on 6 October becomes 23:30 on the
    // 5th, 03:00 becomes 00:00 on the 6th, and 02:00 on 1 March 2012 becomes 23:00 on 29 February.
    // The last two rows check that the step back crosses year and month ends.
    const struct
    {
        const char *name;
        QDateTime now;
        const char *expected;
    } cases[] = {
        {"02:30 belongs to the day before", UtilTest::local(2012, 10, 6, 2, 30), "2012-10-05"},
        {"02:59:59 still the day before", UtilTest::local(2012, 10, 6, 2, 59, 59), "2012-10-05"},
        {"03:00 starts the new day", UtilTest::local(2012, 10, 6, 3, 0), "2012-10-06"},
        {"late evening", UtilTest::local(2012, 10, 6, 23, 59), "2012-10-06"},
        {"new year's night", UtilTest::local(2013, 1, 1, 1, 0), "2012-12-31"},
        {"leap day", UtilTest::local(2012, 3, 1, 2, 0), "2012-02-29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const UtilTest::FixedNow fixed(c.now);
        EXPECT_EQ(getTodaysDateAsString(), QString::fromLatin1(c.expected));
        // An offset of 3 hours and 0 minutes must agree with getTodaysDateAsString in each row.
        EXPECT_EQ(computeCurrentDaysFolderString2(3, 0), QString::fromLatin1(c.expected));
    }
}

TEST(StationDay, OtherOffsets)
{
    // The offset is subtracted, and minutes may exceed 59: 01:29 less 90 minutes is 23:59 on the
    // day before, one minute short of the change. An offset of -2 hours adds time, so 23:00
    // becomes 01:00 on the 7th.
    const struct
    {
        const char *name;
        qint16 hours;
        qint16 minutes;
        QDateTime now;
        const char *expected;
    } cases[] = {
        {"no offset", 0, 0, UtilTest::local(2012, 10, 6, 0, 0), "2012-10-06"},
        {"minutes only", 0, 90, UtilTest::local(2012, 10, 6, 1, 29), "2012-10-05"},
        {"negative offset looks ahead", -2, 0, UtilTest::local(2012, 10, 6, 23, 0), "2012-10-07"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const UtilTest::FixedNow fixed(c.now);
        EXPECT_EQ(computeCurrentDaysFolderString2(c.hours, c.minutes),
                  QString::fromLatin1(c.expected));
    }
}

TEST(StationDay, RealClockGivesADayString)
{
    // With the real clock the value can't be known in advance, so only its form as a valid date is
    // checked.
    const QString day = getTodaysDateAsString();
    EXPECT_TRUE(QDate::fromString(day, "yyyy-MM-dd").isValid()) << day.toStdString();
}

TEST(WorkingDirectoryPath, IsTheDayFolderBesideTheExecutable)
{
    const UtilTest::TempPrefix prefix;
    // At 02:30 the calendar date and the station day differ, so the 2012-10-05 in the path shows
    // that the folder follows the station day.
    const UtilTest::FixedNow fixed(UtilTest::local(2012, 10, 6, 2, 30));
    EXPECT_EQ(getWorkingDirectoryPath("Work"), prefix.path() + "/bin/Work/2012-10-05");
}

// ---- createSafeFilePathFromBase ----------------------------------------------------------------

TEST(CreateSafeFilePathFromBase, FindsTheFirstFreeNumberedName)
{
    // The number starts at 1 and goes before the last point of the file name, so "a.tar.gz"
    // becomes "a.tar 1.gz". A name without an extension still gets the point, giving "a 1.". A
    // point at the start of the name or in a folder name does not begin an extension. In the last
    // row a.jpg and "a 2.jpg" exist and "a 1.jpg" is refused, which leaves "a 3.jpg".
    const struct
    {
        const char *name;
        QStringList existing;
        const char *wanted;
        const char *expected;
        QStringList refused = {}; // names the caller counts as taken though nothing is there
    } cases[] = {
        {"free path unchanged", {}, "a.jpg", "a.jpg"},
        {"first number", {"a.jpg"}, "a.jpg", "a 1.jpg"},
        {"skips taken numbers", {"a.jpg", "a 1.jpg"}, "a.jpg", "a 2.jpg"},
        {"no extension ends in a point", {"a"}, "a", "a 1."},
        {"only the last extension", {"a.tar.gz"}, "a.tar.gz", "a.tar 1.gz"},
        {"a leading point is part of the name", {".jpg"}, ".jpg", ".jpg 1."},
        {"a point in the folder is no extension", {"v1.2/a"}, "v1.2/a", "v1.2/a 1."},
        {"a refused free path", {}, "a.jpg", "a 1.jpg", {"a.jpg"}},
        {"refused and taken names alike", {"a.jpg", "a 2.jpg"}, "a.jpg", "a 3.jpg", {"a 1.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const QString &name : c.existing)
            ASSERT_TRUE(TestSupport::writeFile(dir.path() + '/' + name, "x"));
        // The helper asks about full paths while the table lists bare names, so the path is made
        // relative to the row's folder before the lookup.
        const auto refused = [&](const QString &path) {
            return c.refused.contains(QDir(dir.path()).relativeFilePath(path));
        };
        EXPECT_EQ(createSafeFilePathFromBase(dir.path() + '/' + c.wanted, refused),
                  dir.path() + '/' + c.expected);
        // Rows without refused names must give the same answer when no callback is passed.
        if (c.refused.isEmpty()) {
            EXPECT_EQ(createSafeFilePathFromBase(dir.path() + '/' + c.wanted),
                      dir.path() + '/' + c.expected);
        }
    }
}

TEST(CreateSafeFilePathFromBase, PercentSignsInTheNameStayLiteral)
{
    QTemporaryDir dir;
    // The "%2" looks like a QString::arg placeholder. If the name were used as a format string,
    // the number could replace it instead of following "off".
    ASSERT_TRUE(TestSupport::writeFile(dir.path() + "/100%2 off.jpg", "x"));
    EXPECT_EQ(createSafeFilePathFromBase(dir.path() + "/100%2 off.jpg"),
              dir.path() + "/100%2 off 1.jpg");
}

// ---- Date comparators --------------------------------------------------------------------------

TEST(DateComparators, OrderByLastModificationDate)
{
    // An invalid date leaves the key out altogether, so the missing-date checks work on a map
    // without "lastModDate".
    const auto entry = [](const QVariant &date) {
        QVariantMap m;
        if (date.isValid())
            m.insert("lastModDate", date);
        return m;
    };
    const QDateTime older = UtilTest::local(2012, 10, 5, 14, 3, 11);
    const QDateTime newer = older.addSecs(1);
    const QVariantMap a = entry(older);
    const QVariantMap b = entry(newer);
    const QVariantMap none = entry(QVariant());

    EXPECT_EQ(mySortByDateAscending(a, b), std::weak_ordering::less);
    EXPECT_EQ(mySortByDateAscending(b, a), std::weak_ordering::greater);
    EXPECT_EQ(mySortByDateAscending(a, entry(older)), std::weak_ordering::equivalent);
    EXPECT_EQ(mySortByDate(a, b), std::weak_ordering::less);
    EXPECT_EQ(mySortByDateDescending(a, b), std::weak_ordering::greater);
    EXPECT_EQ(mySortByDateDescending(a, entry(older)), std::weak_ordering::equivalent);
    // A missing date counts as the oldest, so a sort stays well ordered.
    EXPECT_EQ(mySortByDateAscending(none, a), std::weak_ordering::less);
    EXPECT_EQ(mySortByDateAscending(none, none), std::weak_ordering::equivalent);

    // The starting order is neither ascending nor descending, so the sort has to move entries.
    // Newest comes first, and the map without a date, counting as the oldest, ends last.
    QList<QVariantMap> list{b, none, a};
    // std::sort wants a strict less-than, and "< 0" turns the three-way result into one:
    // equivalent entries give false both ways round.
    std::sort(list.begin(), list.end(),
              [](const auto &l, const auto &r) { return mySortByDateDescending(l, r) < 0; });
    EXPECT_EQ(list, (QList<QVariantMap>{b, a, none}));
}

// ---- revealItemInFinder ------------------------------------------------------------------------

namespace {

// A stand-in reveal script that records its arguments, one per line.
struct RecordingReveal
{
    // Declared before record, whose initializer calls prefix.path(); members are initialized in
    // the order of declaration.
    UtilTest::TempPrefix prefix;
    QString record = prefix.path() + "/reveal-args.txt";
    int beeps = 0;

    RecordingReveal()
    {
        prefix.addScript("revealInFinder.sh",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
        // The function holds this object's address. That is why the destructor clears it and why
        // copying is deleted.
        setBeepFunction([this] { ++beeps; });
    }
    ~RecordingReveal() { setBeepFunction({}); }
    RecordingReveal(const RecordingReveal &) = delete;
    RecordingReveal &operator=(const RecordingReveal &) = delete;
};

} // namespace

TEST(RevealItemInFinder, RunsTheScriptWithTheFolder)
{
    RecordingReveal reveal;
    QTemporaryDir dir;
    const QString folder = dir.path() + "/For Web Upload";
    ASSERT_TRUE(QDir().mkpath(folder));
    revealItemInFinder(folder);
    // The script prints one argument per line, so a single line shows that the folder with spaces
    // arrived as one argument and not as three. The file is read straight after the call, which
    // therefore has to return after the script has written it.
    EXPECT_EQ(TestSupport::readFile(reveal.record), folder.toUtf8() + "\n");
    EXPECT_EQ(reveal.beeps, 0);
}

TEST(RevealItemInFinder, ExpandsTheHomeTilde)
{
    RecordingReveal reveal;
    const QString folder = QDir::homePath() + "/Pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The recorded path must be the full one, so the tilde has to be replaced before the script
    // gets its argument.
    revealItemInFinder("~/Pictures");
    EXPECT_EQ(TestSupport::readFile(reveal.record), folder.toUtf8() + "\n");
}

TEST(RevealItemInFinder, BeepsAndRunsNothingWithoutAFolder)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/photo.jpg";
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    const struct
    {
        const char *name;
        QString path;
    } cases[] = {
        {"a file", file},
        {"nothing there", dir.path() + "/missing"},
        {"empty path", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row starts the beep count at 0 and leaves no record file from the
        // row before.
        RecordingReveal reveal;
        DiagnosticCapture capture;
        revealItemInFinder(c.path);
        EXPECT_EQ(reveal.beeps, 1);
        EXPECT_TRUE(capture.contains("User Needs to Select a Valid Existing Folder..."));
        EXPECT_FALSE(QFileInfo::exists(reveal.record));
    }
}

TEST(RevealScript, OpensTheFolderWithXdgOpen)
{
    // The shipped script, from the build tree's libexec folder.
    const QString script = AppPaths::libexecDir() + "/revealInFinder.sh";
    ASSERT_TRUE(QFileInfo(script).isExecutable()) << script.toStdString();

    QTemporaryDir dir;
    const QString bin = dir.path() + "/bin";
    const QString record = dir.path() + "/opened.txt";
    ASSERT_TRUE(UtilTest::writeExecutable(bin + "/xdg-open",
                                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() +
                                              ".part' && mv '" + record.toUtf8() + ".part' '" +
                                              record.toUtf8() + "'\n"));
    // The leading dash could be taken for an option and the space could split the name, so the
    // script has to guard against both.
    const QString folder = dir.path() + "/-odd name";
    ASSERT_TRUE(QDir().mkpath(folder));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":/usr/bin:/bin");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    // The argument is relative and resolves against the working directory set above. The record is
    // expected to hold the full path, so the script must make it absolute.
    process.start(script, {"-odd name"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    // xdg-open runs in the background so that the station does not wait for the file browser.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 10000));
    EXPECT_EQ(TestSupport::readFile(record), folder.toUtf8() + "\n");

    // The same QProcess keeps its environment and working directory. For a folder that does not
    // exist the script must report failure through its exit status.
    process.start(script, {dir.path() + "/missing"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_NE(process.exitCode(), 0);
}
