// Packages on a file system with neither the no-replace rename nor hard links, mostly without
// permissions of its own either (a FAT stick through FUSE, sshfs without its hard-link
// extension), mounted for real through FUSE: every package of one second arrives whole under a
// name of its own and none replaces another, also from two stations writing into one share, and
// a write killed in the middle leaves nothing that blocks the writes after it.

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AtomicFile.h"
#include "logging/Clock.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

const QString kDay = QStringLiteral("2024-03-05");

// Why FUSE cannot be used on this machine, or nothing when it can.
std::optional<QString> fuseUnavailable()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/fuse cannot be opened: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return std::nullopt;
}

bool isMountPoint(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted)
            return true;
    }
    return false;
}

// quil-testfs showing backing at mountPoint while the object lives (options: quil-testfs's own).
class TestFileSystem
{
public:
    TestFileSystem(const QString &backing, const QString &mountPoint,
                   const QStringList &options = {})
        : fMountPoint(mountPoint)
    {
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/quil-testfs");
        if (!QFileInfo(program).isExecutable()) {
            fFailure = QStringLiteral("quil-testfs is not built next to the tests: configure "
                                      "with libfuse3-dev installed (scripts/install-deps.sh test)");
            return;
        }
        QDir().mkpath(mountPoint);
        fProcess.start(program, options + QStringList{backing, mountPoint, QStringLiteral("-o"),
                                                      QStringLiteral("auto_unmount")});
        const QDeadlineTimer deadline(30000);
        while (!isMountPoint(mountPoint)) {
            if (fProcess.state() == QProcess::NotRunning || deadline.hasExpired()) {
                fFailure =
                    QStringLiteral("quil-testfs did not mount %1: %2")
                        .arg(mountPoint, QString::fromLocal8Bit(fProcess.readAllStandardError()));
                return;
            }
            fProcess.waitForFinished(10);
        }
    }
    ~TestFileSystem()
    {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.terminate(); // it unmounts on SIGTERM
            if (!fProcess.waitForFinished(30000)) {
                fProcess.kill();
                fProcess.waitForFinished();
            }
        }
        if (isMountPoint(fMountPoint))
            QProcess::execute(QStringLiteral("fusermount3"),
                              {QStringLiteral("-u"), QStringLiteral("-z"), fMountPoint});
    }
    TestFileSystem(const TestFileSystem &) = delete;
    TestFileSystem &operator=(const TestFileSystem &) = delete;

    // Empty once mounted.
    QString failure() const { return fFailure; }

private:
    QString fMountPoint;
    QProcess fProcess;
    QString fFailure;
};

class ShareWithoutLinksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::optional<QString> why = fuseUnavailable())
            GTEST_SKIP() << "no FUSE on this machine, so no share to test on: "
                         << why->toStdString();
        ASSERT_TRUE(fDir.isValid());
        fShare = fDir.filePath(QStringLiteral("share"));
        ASSERT_TRUE(QDir().mkpath(fShare + QStringLiteral("/ForWebUpload")));
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        Clock::setFixedForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("photos/a.jpg")),
                                               PackageFixtures::jpegWithOrientation(64, 48, 6));
        ASSERT_FALSE(fPhoto.isEmpty());
    }

    void TearDown() override
    {
        Clock::setFixedForTesting(QDateTime());
        SettingsStore::resetStandardForTesting();
    }

    // Mounts the share at the mount point name and makes its for-web-upload folder the
    // station's.
    std::unique_ptr<TestFileSystem> mount(const QString &name, const QStringList &options = {})
    {
        const QString mountPoint = fDir.filePath(name);
        auto mounted = std::make_unique<TestFileSystem>(fShare, mountPoint, options);
        SettingsStore::standard().setObject(mountPoint + QStringLiteral("/ForWebUpload"),
                                            sPrefForWebUploadFolder);
        return mounted;
    }

    // The day's folder as seen through the mount point name and as it is on the share.
    QString dayFolderAt(const QString &name) const
    {
        return fDir.filePath(name) + QStringLiteral("/ForWebUpload/") + kDay;
    }
    QString dayFolderOnTheShare() const { return fShare + QStringLiteral("/ForWebUpload/") + kDay; }

    QVariantMap input(const QString &email) const
    {
        return {{sPrefCustomerIdKey, QStringLiteral("C17")},
                {QStringLiteral("imageFilePath"), fPhoto},
                {QStringLiteral("email"), email},
                {QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")}};
    }

    // The hidden files in a folder: temporaries and claims of writes that did not finish.
    static QStringList hiddenIn(const QString &folder)
    {
        QStringList hidden;
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot))
            if (name.startsWith(QLatin1Char('.')))
                hidden << name;
        return hidden;
    }

    static QString emailIn(const QString &package)
    {
        return RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
            .toMap()
            .value(KVNorvaleInfo)
            .toMap()
            .value(QStringLiteral("email"))
            .toString();
    }

    QTemporaryDir fDir;
    QString fShare;
    QString fPhoto;
};

// The same customer in the same second, again and again: each package under its own name, with
// its own guest data, a name that is taken kept as it is, nothing hidden left over; the day's
// folder is made on the share and a settings save still replaces its own file.
TEST_F(ShareWithoutLinksTest, EveryPackageOfOneSecondArrivesWholeAndNoneReplacesAnother)
{
    const struct
    {
        const char *name;
        const char *chmod; // what chmod does there
    } cases[] = {
        {"sshfs without hard links: modes can be set", "none"},
        {"FAT through FUSE: no chmod at all", "ENOSYS"},
        {"a share that does not allow a mode change", "EPERM"},
        {"a share that does not support a mode change", "ENOTSUP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(fShare + QStringLiteral("/ForWebUpload")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(fShare + QStringLiteral("/ForWebUpload")));
        const auto share = mount(QStringLiteral("station"),
                                 {QStringLiteral("--chmod-error=") + QLatin1String(c.chmod)});
        ASSERT_EQ(share->failure(), QString());

        const QStringList wanted = {"C17_140509.jpg",   "C17_140509 1.jpg", "C17_140509 3.jpg",
                                    "C17_140509 4.jpg", "C17_140509 5.jpg", "C17_140509 6.jpg"};
        const QString foreign = dayFolderOnTheShare() + QStringLiteral("/C17_140509 2.jpg");
        std::unique_ptr<PackageFixtures::FolderEvents> events;
        for (int i = 0; i < wanted.size(); ++i) {
            PackageWriter writer;
            ASSERT_TRUE(writer.doProcessForUploadWithPhoto(
                input(QStringLiteral("guest%1@example.com").arg(i))))
                << writer.lastError().toStdString();
            EXPECT_EQ(writer.lastWrittenPath(),
                      dayFolderAt(QStringLiteral("station")) + QLatin1Char('/') + wanted[i]);
            if (i == 0) { // the first made the day's folder; something not ours takes a name
                ASSERT_TRUE(TestSupport::writeFile(foreign, "not ours"));
                events = std::make_unique<PackageFixtures::FolderEvents>(dayFolderOnTheShare());
                ASSERT_TRUE(events->isWatching());
            }
        }
        // What a watcher of the share saw: packages that came whole by a rename, and writes to
        // hidden names only.
        events->collect();
        EXPECT_EQ(events->movedIn, wanted.mid(1));
        for (const QString &name : events->written + events->created) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(name.startsWith(QLatin1Char('.')));
        }
        for (int i = 0; i < wanted.size(); ++i)
            EXPECT_EQ(emailIn(dayFolderOnTheShare() + QLatin1Char('/') + wanted[i]),
                      QStringLiteral("guest%1@example.com").arg(i));
        EXPECT_EQ(TestSupport::readFile(foreign), QByteArray("not ours"));
        EXPECT_EQ(hiddenIn(dayFolderOnTheShare()), QStringList());
        if (QByteArray(c.chmod) == "none") {
            struct stat st
            {
            };
            ASSERT_EQ(
                ::stat(QFile::encodeName(dayFolderOnTheShare() + "/C17_140509.jpg").constData(),
                       &st),
                0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        }

        const QString saved = fDir.filePath(QStringLiteral("station/settings.plist"));
        QString error;
        EXPECT_TRUE(
            AtomicFile::writeFile(saved, "old", 0600, AtomicFile::Existing::Replace, &error))
            << error.toStdString();
        EXPECT_TRUE(
            AtomicFile::writeFile(saved, "new", 0600, AtomicFile::Existing::Replace, &error))
            << error.toStdString();
        EXPECT_EQ(TestSupport::readFile(saved), QByteArray("new"));
        EXPECT_EQ(hiddenIn(fShare), QStringList());
    }
}

// Two stations, each with a mount of its own (neither sees the other's locks), write packages of
// one customer into one share as fast as they can, so many fall into the same second: every
// package arrives, none replaces another.
TEST_F(ShareWithoutLinksTest, TwoStationsWritingOneShareKeepEveryPackage)
{
    const auto first = mount(QStringLiteral("first"));
    ASSERT_EQ(first->failure(), QString());
    const auto second = mount(QStringLiteral("second"));
    ASSERT_EQ(second->failure(), QString());
    constexpr int kPackagesEach = 12;
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quil-package");
    // $0 the tool, $1 the for-web-upload folder, $2 the station, $3 the photo; each failure is
    // a line with the tool's reason.
    const QString loop =
        QStringLiteral(
            "for i in $(seq 1 %1); do"
            "  why=$(\"$0\" make --folder \"$1\" --customer-id C17 --email \"$2-$i@example.com\""
            "        \"$3\" 2>&1 >/dev/null) || echo \"$2 write $i failed: $why\";"
            "done")
            .arg(kPackagesEach);
    QProcess stations[2];
    const QString names[2] = {QStringLiteral("first"), QStringLiteral("second")};
    for (int s = 0; s < 2; ++s)
        stations[s].start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), loop, tool,
                           fDir.filePath(names[s]) + QStringLiteral("/ForWebUpload"), names[s],
                           fPhoto});
    for (QProcess &station : stations) {
        ASSERT_TRUE(station.waitForFinished(240000));
        EXPECT_EQ(QString::fromLocal8Bit(station.readAllStandardOutput()), QString());
    }

    QSet<QString> expected;
    for (const QString &name : names)
        for (int i = 1; i <= kPackagesEach; ++i)
            expected.insert(QStringLiteral("%1-%2@example.com").arg(name).arg(i));
    QSet<QString> found;
    int packages = 0;
    QDirIterator it(fShare, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(path.endsWith(QStringLiteral(".jpg")));
        found.insert(emailIn(path));
        ++packages;
    }
    EXPECT_EQ(packages, 2 * kPackagesEach);
    EXPECT_EQ(found, expected);
}

// A write killed while it puts its package in place leaves its claim of the name (and its
// temporary file) behind. The next write takes the next name at once instead of waiting, the
// temporary goes with it, and the claim once it is a minute old, freeing the name again.
TEST_F(ShareWithoutLinksTest, AWriteKilledWhilePuttingItsPackageInPlaceBlocksNothing)
{
    const QString stall = fDir.filePath(QStringLiteral("stall"));
    ASSERT_TRUE(TestSupport::writeFile(stall, ""));
    const auto share =
        mount(QStringLiteral("station"), {QStringLiteral("--stall-renames-while=") + stall});
    ASSERT_EQ(share->failure(), QString());
    const QString folder = dayFolderAt(QStringLiteral("station"));
    ASSERT_TRUE(QDir().mkpath(folder));

    // The tool names its package by the real clock, so the claim is looked for by its form.
    const auto claimIn = [](const QString &dir) -> QString {
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (AtomicFile::isClaimName(QFile::encodeName(it.fileName())))
                return path;
        }
        return {};
    };
    QProcess killed;
    killed.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quil-package"),
                 {QStringLiteral("make"), QStringLiteral("--folder"),
                  fDir.filePath(QStringLiteral("station/ForWebUpload")),
                  QStringLiteral("--customer-id"), QStringLiteral("C17"), QStringLiteral("--email"),
                  QStringLiteral("killed@example.com"), fPhoto});
    const QDeadlineTimer deadline(60000);
    QString claim;
    while ((claim = claimIn(fShare)).isEmpty()) {
        ASSERT_NE(killed.state(), QProcess::NotRunning)
            << "the write ended without claiming a name: "
            << killed.readAllStandardError().toStdString();
        ASSERT_FALSE(deadline.hasExpired());
        killed.waitForFinished(10);
    }
    killed.kill();
    QFile::remove(stall); // the stalled rename fails now, and the killed write is gone with it
    ASSERT_TRUE(killed.waitForFinished(30000));
    const QString claimName = QFileInfo(claim).fileName();
    const QString dayOnTheShare = QFileInfo(claim).path();
    ASSERT_EQ(hiddenIn(dayOnTheShare).size(), 2) << hiddenIn(dayOnTheShare).join(' ').toStdString();
    // ".NAME.claim-HASH"
    const QString name = claimName.mid(1, claimName.lastIndexOf(QStringLiteral(".claim-")) - 1);
    const QString wanted =
        fDir.filePath(QStringLiteral("station/ForWebUpload/")) +
        QDir(fShare + QStringLiteral("/ForWebUpload")).relativeFilePath(dayOnTheShare) +
        QLatin1Char('/') + name;
    const QByteArray jpeg = TestSupport::readFile(fPhoto);
    const auto guest = [](const QString &email) {
        return QVariantMap{{KVNorvaleInfo, QVariantMap{{QStringLiteral("email"), email}}}};
    };

    {
        SCOPED_TRACE("right after the kill");
        DiagnosticCapture capture;
        PackageWriter writer;
        ASSERT_TRUE(writer.embedObjects(guest(QStringLiteral("next@example.com")), jpeg, wanted))
            << writer.lastError().toStdString();
        EXPECT_EQ(QFileInfo(writer.lastWrittenPath()).fileName(),
                  QFileInfo(wanted).completeBaseName() + QStringLiteral(" 1.jpg"));
        EXPECT_FALSE(QFileInfo::exists(wanted));
        EXPECT_EQ(emailIn(writer.lastWrittenPath()), QStringLiteral("next@example.com"));
        EXPECT_EQ(hiddenIn(dayOnTheShare), QStringList{claimName});
        EXPECT_FALSE(capture.contains(claimName)) << capture.lines().join('\n').toStdString();
    }
    {
        SCOPED_TRACE("a minute later");
        const struct timespec old = {std::time(nullptr) - 120, 0};
        const struct timespec times[2] = {old, old};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD,
                        QFile::encodeName(QFileInfo(wanted).path() + '/' + claimName).constData(),
                        times, 0),
            0);
        DiagnosticCapture capture;
        PackageWriter writer;
        ASSERT_TRUE(writer.embedObjects(guest(QStringLiteral("later@example.com")), jpeg, wanted))
            << writer.lastError().toStdString();
        EXPECT_EQ(writer.lastWrittenPath(), wanted);
        EXPECT_EQ(emailIn(wanted), QStringLiteral("later@example.com"));
        EXPECT_EQ(hiddenIn(dayOnTheShare), QStringList());
        EXPECT_TRUE(
            capture.contains(QStringLiteral("removed %1/%2, left by a write that never ended")
                                 .arg(QFileInfo(wanted).path(), claimName)))
            << capture.lines().join('\n').toStdString();
    }
}

// A package that waits (it could not be written at the submit) is written onto such a share by
// the retry, into its own day's folder.
TEST_F(ShareWithoutLinksTest, TheRetryWritesAWaitingPackageOntoTheShare)
{
    const auto share = mount(QStringLiteral("station"));
    ASSERT_EQ(share->failure(), QString());
    const PackageQueue queue(fDir.filePath(QStringLiteral("state/waiting")),
                             fDir.filePath(QStringLiteral("state/journal.jsonl")));
    PackageWriter planner;
    const std::optional<PackagePlan> plan =
        planner.planForUpload(input(QStringLiteral("waited@example.com")));
    ASSERT_TRUE(plan) << planner.lastError().toStdString();
    QString why;
    ASSERT_TRUE(queue.keep(*plan, input(QStringLiteral("waited@example.com")), &why))
        << why.toStdString();

    const PackageQueue::Outcome outcome = queue.retryAll(PackageQueue::Lock::Wait);
    EXPECT_EQ(outcome.written, 1);
    EXPECT_EQ(outcome.waiting, 0);
    EXPECT_EQ(emailIn(dayFolderOnTheShare() + QStringLiteral("/C17_140509.jpg")),
              QStringLiteral("waited@example.com"));
    EXPECT_EQ(hiddenIn(dayFolderOnTheShare()), QStringList());
}

} // namespace
