/*
 * Runs moveFileToUserTrash on real files and checks what is left on disk: the item under files, a
 * matching .trashinfo under info, and nothing at the old place. Items on the home file system must
 * land in the Trash folder below AppPaths::dataHome(), while items on a separately mounted tmpfs
 * must land in a trash on that mount. Both fixtures hold the clock at 5 October 2012, 14:03:11, so
 * deletion dates and name suffixes can be compared as exact text. The TopDirectoryTrash tests call
 * TrashDetail directly and need no mount; the OtherFileSystem tests skip themselves where mounting
 * is not permitted.
 */
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UtilTestSupport.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "util/QuilExtras.h"
#include "util/QuilExtras_Trash.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuilExtras;
using UtilTest::modeOf;

namespace {

QString homeTrash()
{
    return AppPaths::dataHome() + "/Trash";
}

// Hidden names are included so that a leftover dot folder shows up too, and sorting by name gives
// the comparisons a fixed order. A folder that does not exist gives an empty list, so isEmpty()
// also passes when the trash was never created.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The path goes in as given, so the caller must have percent-encoded it. The result is compared
// byte for byte, down to the final newline.
QByteArray expectedInfo(const QByteArray &encodedPath, const char *date)
{
    return "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=" + date + "\n";
}

// Each test starts with an empty home trash inside the isolated home.
class Trash : public testing::Test
{
protected:
    void SetUp() override { QDir(homeTrash()).removeRecursively(); }
    void TearDown() override { QDir(homeTrash()).removeRecursively(); }

    // The tests of this fixture expect the home trash, so this folder has to be on the same file
    // system as the isolated home.
    QTemporaryDir fDir;
    // A member rather than a local: it is set before SetUp and cleared after TearDown, so the
    // whole test sees one moment.
    const UtilTest::FixedNow fNow{UtilTest::local(2012, 10, 5, 14, 3, 11)};
};

} // namespace

TEST_F(Trash, FileGoesToTheHomeTrashWithItsInfo)
{
    // A space, a percent sign and a two-byte UTF-8 letter. The trashed file keeps its name as it
    // is, while the info file must spell them %20, %25 and %C3%A9.
    const QString source = fDir.path() + "/report 100% é.log";
    ASSERT_TRUE(TestSupport::writeFile(source, "log text"));

    EXPECT_TRUE(moveFileToUserTrash(source));

    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(TestSupport::readFile(homeTrash() + "/files/report 100% é.log"), "log text");
    const QByteArray info =
        TestSupport::readFile(homeTrash() + "/info/report 100% é.log.trashinfo");
    // The folder part is inserted without escaping, which holds as long as the temporary path has
    // no character that needs it.
    EXPECT_EQ(info, expectedInfo(QFile::encodeName(fDir.path()) + "/report%20100%25%20%C3%A9.log",
                                 "2012-10-05T14:03:11"));
    EXPECT_EQ(modeOf(homeTrash()) & 0777, 0700u);
}

TEST_F(Trash, FolderAndRelativePathAreTrashedWhole)
{
    ASSERT_TRUE(TestSupport::writeFile(fDir.path() + "/old/inner.txt", "x"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(fDir.path()));
    // The leading "./" and the trailing slash must both be resolved: the item is stored as "old"
    // and recorded with its absolute path.
    const bool moved = moveFileToUserTrash("./old/");
    // The working folder belongs to the whole process, so it is restored before any check and
    // before fDir is deleted.
    QDir::setCurrent(previous);

    EXPECT_TRUE(moved);
    EXPECT_FALSE(QFileInfo::exists(fDir.path() + "/old"));
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + "/files/old/inner.txt"));
    EXPECT_EQ(TestSupport::readFile(homeTrash() + "/info/old.trashinfo"),
              expectedInfo(QFile::encodeName(fDir.path()) + "/old", "2012-10-05T14:03:11"));
}

TEST_F(Trash, TakenNameGetsTheTimeSuffixAndNothingIsReplaced)
{
    QStringList sources;
    for (const char *folder : {"a", "b", "c"}) {
        const QString path = fDir.path() + '/' + folder + "/report.log";
        // The content is the name of the source folder, which later tells whose file ended up
        // under which name.
        ASSERT_TRUE(TestSupport::writeFile(path, folder));
        sources << path;
    }
    // Order matters: a takes the plain name, b finds it taken and gets the time suffix, and c,
    // trashed at the same fixed second, needs the extra " 2".
    for (const QString &source : sources)
        EXPECT_TRUE(moveFileToUserTrash(source));

    EXPECT_EQ(
        entries(homeTrash() + "/files"),
        (QStringList{"report.log", "report.log 20121005_140311", "report.log 20121005_140311 2"}));
    // A space sorts before a dot, so with .trashinfo appended the order is the reverse of the one
    // under files.
    EXPECT_EQ(entries(homeTrash() + "/info"),
              (QStringList{"report.log 20121005_140311 2.trashinfo",
                           "report.log 20121005_140311.trashinfo", "report.log.trashinfo"}));
    EXPECT_EQ(TestSupport::readFile(homeTrash() + "/files/report.log 20121005_140311"), "b");
    EXPECT_EQ(
        TestSupport::readFile(homeTrash() + "/info/report.log 20121005_140311.trashinfo"),
        expectedInfo(QFile::encodeName(fDir.path()) + "/b/report.log", "2012-10-05T14:03:11"));
}

TEST_F(Trash, LeftoverInfoFileAlsoCountsAsTaken)
{
    // Only the info half exists, with no report.log under files. Checking files alone would find
    // the name free and put the stale record at risk.
    ASSERT_TRUE(TestSupport::writeFile(homeTrash() + "/info/report.log.trashinfo", "stale"));
    const QString source = fDir.path() + "/report.log";
    ASSERT_TRUE(TestSupport::writeFile(source, "new"));
    EXPECT_TRUE(moveFileToUserTrash(source));
    EXPECT_EQ(TestSupport::readFile(homeTrash() + "/info/report.log.trashinfo"), "stale");
    EXPECT_EQ(TestSupport::readFile(homeTrash() + "/files/report.log 20121005_140311"), "new");
}

TEST_F(Trash, MissingItemIsRefusedWithoutTrace)
{
    DiagnosticCapture capture;
    EXPECT_FALSE(moveFileToUserTrash(fDir.path() + "/never-was.log"));
    // An empty path is refused in the same way, and each refusal writes one diagnostic line, hence
    // the two below.
    EXPECT_FALSE(moveFileToUserTrash(QString()));
    EXPECT_EQ(capture.lines().size(), 2);
    EXPECT_TRUE(entries(homeTrash() + "/info").isEmpty());
}

TEST_F(Trash, FailedMoveLeavesNoInfoFile)
{
    const std::optional<QString> trash = TrashDetail::homeTrash();
    ASSERT_TRUE(trash);
    DiagnosticCapture capture;
    // Going straight to trashInto with a source that does not exist makes the move itself fail,
    // which the up-front refusal in moveFileToUserTrash would otherwise prevent.
    const auto result = TrashDetail::trashInto(fDir.path() + "/vanished.log", "vanished.log",
                                               *trash, "/x", UtilTest::local(2012, 10, 5, 14, 3));
    EXPECT_FALSE(result);
    EXPECT_TRUE(capture.contains("moveFileToUserTrash -> Move operation did not succeed! for [" +
                                 *trash + "/files/vanished.log]"));
    // An info file left behind would describe an item that is not there and, as the leftover test
    // shows, would keep its name taken.
    EXPECT_TRUE(entries(*trash + "/info").isEmpty());
    EXPECT_TRUE(entries(*trash + "/files").isEmpty());
}

TEST_F(Trash, GioListsTheTrashedItem)
{
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    const QString source = fDir.path() + "/listed file.log";
    ASSERT_TRUE(TestSupport::writeFile(source, "x"));
    ASSERT_TRUE(moveFileToUserTrash(source));

    // The trash:// location lives in the GVfs daemon, which needs a session bus of its own here.
    QProcess process;
    const QString session = QStandardPaths::findExecutable("dbus-run-session");
    if (session.isEmpty())
        process.start(gio, {"trash", "--list"});
    else
        process.start(session, {"--", gio, "trash", "--list"});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Only this message counts as a limit of the machine; another failing exit code fails the
    // test.
    if (process.exitCode() != 0 && err.contains("not supported"))
        GTEST_SKIP() << "gio cannot list the Trash here (GVfs missing): " << err.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
    // The listing pairs the escaped trash address with the plain original path, so gio must have
    // decoded the Path entry of the info file.
    EXPECT_TRUE(out.contains("trash:///listed%20file.log\t" + source)) << out.toStdString();
}

// ---- The trash of another file system ----------------------------------------------------------

TEST(TopDirectoryTrash, ChoosesTheSharedTrashOnlyWhenItIsSafe)
{
    const uid_t uid = ::geteuid();
    const QString mine = QString::number(uid);
    // Only a real folder with the sticky bit leads to the per-user folder inside .Trash. The other
    // states fall back to a folder beside it: for uid 1000, .Trash-1000 instead of .Trash/1000.
    const struct
    {
        const char *name;
        const char *setUp; // what .Trash is before trashing
        QString expected;  // relative to the top folder
    } cases[] = {
        {"no shared trash", "none", ".Trash-" + mine},
        {"sticky shared trash", "sticky", ".Trash/" + mine},
        {"shared trash without sticky bit", "plain", ".Trash-" + mine},
        {"shared trash is a link", "link", ".Trash-" + mine},
        {"shared trash is a file", "file", ".Trash-" + mine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir top;
        const QByteArray shared = QFile::encodeName(top.path() + "/.Trash");
        const std::string setUp = c.setUp;
        if (setUp == "sticky" || setUp == "plain") {
            ASSERT_EQ(::mkdir(shared.constData(), 0777), 0);
            // The umask trims the mode given to mkdir, so chmod sets the exact bits.
            ASSERT_EQ(::chmod(shared.constData(), setUp == "sticky" ? 01777 : 0777), 0);
        } else if (setUp == "link") {
            // The target is a proper sticky folder, so a check that followed the link would accept
            // it; the link itself has to be noticed.
            const QByteArray real = QFile::encodeName(top.path() + "/elsewhere");
            ASSERT_EQ(::mkdir(real.constData(), 0777), 0);
            ASSERT_EQ(::chmod(real.constData(), 01777), 0);
            ASSERT_EQ(::symlink(real.constData(), shared.constData()), 0);
        } else if (setUp == "file") {
            ASSERT_TRUE(TestSupport::writeFile(top.path() + "/.Trash", "x"));
        }

        const std::optional<QString> trash = TrashDetail::topDirectoryTrash(top.path(), uid);
        ASSERT_TRUE(trash);
        EXPECT_EQ(*trash, top.path() + '/' + c.expected);
        EXPECT_EQ(modeOf(*trash) & 0777, 0700u);
        // Nothing above made these folders, so topDirectoryTrash must create them as well as
        // choose the path.
        EXPECT_TRUE(QFileInfo(*trash + "/files").isDir());
        EXPECT_TRUE(QFileInfo(*trash + "/info").isDir());
    }
}

TEST(TopDirectoryTrash, RefusesAForeignOrLinkedOwnTrash)
{
    QTemporaryDir top;
    // The folder belongs to whoever runs the test, so the refusal below holds for any user other
    // than 4242.
    const QByteArray own = QFile::encodeName(top.path() + "/.Trash-" + QString::number(4242));
    ASSERT_EQ(::mkdir(own.constData(), 0700), 0);
    // Owned by root, asked for by user 4242: not theirs.
    EXPECT_FALSE(TrashDetail::topDirectoryTrash(top.path(), 4242));

    QTemporaryDir other;
    const QByteArray link =
        QFile::encodeName(top.path() + "/.Trash-" + QString::number(::geteuid()));
    // The target belongs to the right user, which leaves the link as the only reason to refuse.
    ASSERT_EQ(::symlink(QFile::encodeName(other.path()).constData(), link.constData()), 0);
    EXPECT_FALSE(TrashDetail::topDirectoryTrash(top.path(), ::geteuid()));
    // Nothing may have been created through the link either.
    EXPECT_TRUE(entries(other.path()).isEmpty());
}

namespace {

// File systems of their own (tmpfs), mounted in a mount namespace private to this test thread, so
// nothing shows outside the test and nothing outlives it.
class OtherFileSystem : public testing::Test
{
protected:
    void SetUp() override
    {
        // Static, so the thread leaves the shared namespace once and later tests reuse the
        // outcome. The order is essential: making "/" private before unshare succeeded would
        // change the mounts of the whole system.
        static const bool privateNamespace =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!privateNamespace)
            GTEST_SKIP() << "no private mount namespace (needs CAP_SYS_ADMIN)";
        fTop = fDir.path() + "/volume";
        ASSERT_TRUE(QDir().mkpath(fTop));
        if (!mountTmpfs(fTop))
            GTEST_SKIP() << "cannot mount a tmpfs";
        QDir(homeTrash()).removeRecursively();
    }

    // Also runs after a skipped SetUp; fMounts is then empty and nothing is unmounted.
    void TearDown() override
    {
        // The newest mount goes first, in case it depends on an older one. All must be gone before
        // fDir is destroyed, or its cleanup would reach into them.
        for (auto it = fMounts.rbegin(); it != fMounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
        QDir(homeTrash()).removeRecursively();
    }

    bool mountTmpfs(const QString &at)
    {
        if (::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=4m") != 0)
            return false;
        // Recorded only on success, so TearDown never unmounts a path that was not mounted here.
        fMounts << at;
        return true;
    }

    bool bindMount(const QString &from, const QString &at)
    {
        if (::mount(QFile::encodeName(from).constData(), QFile::encodeName(at).constData(), nullptr,
                    MS_BIND, nullptr) != 0)
            return false;
        fMounts << at;
        return true;
    }

    QTemporaryDir fDir;
    QString fTop;
    QStringList fMounts;
    const UtilTest::FixedNow fNow{UtilTest::local(2012, 10, 5, 14, 3, 11)};
};

} // namespace

TEST_F(OtherFileSystem, ItemGoesToThatFileSystemsOwnTrash)
{
    const QString source = fTop + "/logs/day one.log";
    ASSERT_TRUE(TestSupport::writeFile(source, "x"));
    EXPECT_EQ(TrashDetail::topDirectoryOf(fTop + "/logs"), fTop);

    EXPECT_TRUE(moveFileToUserTrash(source));

    const QString trash = fTop + "/.Trash-" + QString::number(::geteuid());
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(TestSupport::readFile(trash + "/files/day one.log"), "x");
    // Here the recorded path is relative to the top folder, unlike in the home trash, so it stays
    // valid if the volume is mounted elsewhere.
    EXPECT_EQ(TestSupport::readFile(trash + "/info/day one.log.trashinfo"),
              expectedInfo("logs/day%20one.log", "2012-10-05T14:03:11"));
    EXPECT_TRUE(entries(homeTrash() + "/files").isEmpty());
}

TEST_F(OtherFileSystem, StickySharedTrashIsUsed)
{
    const QByteArray shared = QFile::encodeName(fTop + "/.Trash");
    ASSERT_EQ(::mkdir(shared.constData(), 0777), 0);
    ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
    ASSERT_TRUE(TestSupport::writeFile(fTop + "/a.log", "x"));

    EXPECT_TRUE(moveFileToUserTrash(fTop + "/a.log"));

    const QString trash = fTop + "/.Trash/" + QString::number(::geteuid());
    EXPECT_TRUE(QFileInfo::exists(trash + "/files/a.log"));
    EXPECT_EQ(TestSupport::readFile(trash + "/info/a.log.trashinfo"),
              expectedInfo("a.log", "2012-10-05T14:03:11"));
}

TEST_F(OtherFileSystem, ReadOnlyFileSystemRefusesBeforeWriting)
{
    ASSERT_TRUE(TestSupport::writeFile(fTop + "/keep.log", "x"));
    // Remounted only now, because keep.log could not have been written afterwards.
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(fTop).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                      nullptr),
              0);
    DiagnosticCapture capture;
    EXPECT_FALSE(moveFileToUserTrash(fTop + "/keep.log"));
    EXPECT_TRUE(QFileInfo::exists(fTop + "/keep.log"));
    EXPECT_TRUE(capture.contains("cannot be deleted"));
    EXPECT_EQ(entries(fTop), QStringList{"keep.log"});
}

TEST_F(OtherFileSystem, MoveThatCannotRenameIsNeverACopy)
{
    // A bind mount of the home file system: same device, yet a rename across it fails.
    const QString from = fDir.path() + "/real";
    const QString bound = fDir.path() + "/bound";
    ASSERT_TRUE(QDir().mkpath(from));
    ASSERT_TRUE(QDir().mkpath(bound));
    if (!bindMount(from, bound))
        GTEST_SKIP() << "cannot bind mount";
    ASSERT_TRUE(TestSupport::writeFile(bound + "/report.log", "x"));

    DiagnosticCapture capture;
    EXPECT_FALSE(moveFileToUserTrash(bound + "/report.log"));
    EXPECT_TRUE(QFileInfo::exists(bound + "/report.log"));
    EXPECT_TRUE(capture.contains("Move operation did not succeed!"));
    // A fallback to copying would leave the item here, and a failed move must also take back its
    // info file.
    EXPECT_TRUE(entries(homeTrash() + "/files").isEmpty());
    EXPECT_TRUE(entries(homeTrash() + "/info").isEmpty());
}
