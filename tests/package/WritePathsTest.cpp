// The station's four writers put their files in place the same way: packages, the embedding's
// side files, the settings file and the Trash.

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "settings/SettingsFile.h"
#include "util/QuilExtras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// The name another program takes between the writer's check and its rename.
QByteArray gRaceAt;

// A file system without the no-replace rename, on which another program puts an item at
// gRaceAt just before the writer's rename there.
int racingFileSystem(int, const char *, int, const char *to, unsigned int)
{
    if (!gRaceAt.isEmpty() && gRaceAt == to)
        TestSupport::writeFile(QFile::decodeName(to), "racer");
    errno = EINVAL;
    return -1;
}

struct RacingFileSystem
{
    explicit RacingFileSystem(const QString &raceAt)
    {
        gRaceAt = QFile::encodeName(raceAt);
        AtomicFile::setRenameAt2ForTesting(&racingFileSystem);
    }
    ~RacingFileSystem()
    {
        AtomicFile::setRenameAt2ForTesting(nullptr);
        gRaceAt.clear();
    }
};

// The file-size limit makes every write past 100 bytes fail, as a full disk does.
struct FullDisk
{
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &fSaved);
        fHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = fSaved;
        tight.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &fSaved);
        std::signal(SIGXFSZ, fHandler);
    }
    struct rlimit fSaved
    {
    };
    void (*fHandler)(int) = nullptr;
};

QStringList temporariesIn(const QString &folder)
{
    QStringList found;
    for (const QString &name :
         QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (AtomicFile::isTemporaryName(QFile::encodeName(name)))
            found << name;
    return found;
}

struct Writer
{
    const char *name;
    // Where the writer puts its file, given a scratch folder; the folder exists afterwards.
    std::function<QString(const QString &scratch)> target;
    // Writes; false when the writer reports a failure.
    std::function<bool(const QString &scratch)> write;
    bool keepsExisting;  // an item already at the target is never replaced
    bool writesBytes;    // meets a full disk (the Trash only renames)
    bool reportsFailure; // the side files' outcome never matters, so they report nothing
};

const QVariantMap kGuest{{QStringLiteral("email"), QStringLiteral("guest@example.org")}};

std::vector<Writer> writers()
{
    return {
        {"package", [](const QString &scratch) { return scratch + "/day/C1.jpg"; },
         [](const QString &scratch) {
             QDir().mkpath(scratch + "/day");
             PackageWriter writer;
             QString error;
             return writer.embedObjects(kGuest,
                                        PackageFixtures::jpegWithOrientation(64, 48, std::nullopt),
                                        scratch + "/day/C1.jpg", &error);
         },
         true, true, true},
        {"side file",
         [](const QString &) {
             QDir().mkpath(AppPaths::documentsFolder());
             return QDir(AppPaths::documentsFolder()).filePath("xmlDataAsString.txt");
         },
         [](const QString &) {
             RENVIX_XMLinEXIF::commentTextForPropertyListObject(kGuest, nullptr);
             return true; // its outcome never matters to the package
         },
         false, true, false},
        {"settings file",
         [](const QString &scratch) {
             QDir().mkpath(scratch + "/prefs");
             return scratch + "/prefs/settings.plist";
         },
         [](const QString &scratch) {
             SettingsFile::Changes changes;
             changes.set.insert(QStringLiteral("prefWriter"), QStringLiteral("new"));
             return SettingsFile::mergeAndWrite(scratch + "/prefs/settings.plist", changes,
                                                SettingsFile::OverLimit::RefuseAll)
                        .outcome == SettingsFile::WriteResult::Outcome::Saved;
         },
         false, true, true},
        {"Trash",
         [](const QString &) {
             // An empty Trash, so the item's own name is free in files and info alike.
             QDir(AppPaths::dataHome() + "/Trash").removeRecursively();
             QDir().mkpath(AppPaths::dataHome() + "/Trash/files");
             return AppPaths::dataHome() + "/Trash/files/trashed-item.txt";
         },
         [](const QString &scratch) {
             TestSupport::writeFile(scratch + "/trashed-item.txt", "trashed");
             return QuilExtras::moveFileToUserTrash(scratch + "/trashed-item.txt");
         },
         true, false, true},
    };
}

// Each writer leaves its target with the old content or whole new content, never replaces what
// it promises to keep, and leaves no temporary file, also on a file system without the
// no-replace rename.
TEST(WritePathsTest, EveryWriterIsWholeOrNothing)
{
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.name);
        {
            SCOPED_TRACE("without the no-replace rename");
            QTemporaryDir scratch;
            const QString target = w.target(scratch.path());
            QFile::remove(target);
            const RacingFileSystem fs{QString()};
            EXPECT_TRUE(w.write(scratch.path()));
            EXPECT_TRUE(QFileInfo::exists(target));
            EXPECT_EQ(temporariesIn(QFileInfo(target).path()), QStringList());
            QFile::remove(target);
        }
        if (w.keepsExisting) {
            SCOPED_TRACE("another program takes the name just before the rename");
            QTemporaryDir scratch;
            const QString target = w.target(scratch.path());
            QFile::remove(target);
            const RacingFileSystem fs(target);
            EXPECT_TRUE(w.write(scratch.path()));
            EXPECT_EQ(TestSupport::readFile(target), "racer");
            EXPECT_EQ(temporariesIn(QFileInfo(target).path()), QStringList());
            QDir folder(QFileInfo(target).path());
            for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
                folder.remove(name);
        }
        if (w.writesBytes) {
            SCOPED_TRACE("the disk is full");
            QTemporaryDir scratch;
            const QString target = w.target(scratch.path());
            // Old content the writer itself could have made, so only the full disk is in its way.
            ASSERT_TRUE(w.write(scratch.path()));
            const QByteArray before = TestSupport::readFile(target);
            ASSERT_FALSE(before.isEmpty());
            bool written = false;
            {
                const FullDisk full;
                written = w.write(scratch.path());
            }
            EXPECT_EQ(TestSupport::readFile(target), before);
            EXPECT_EQ(temporariesIn(QFileInfo(target).path()), QStringList());
            if (w.reportsFailure) {
                EXPECT_FALSE(written);
            }
            QFile::remove(target);
        }
    }
}

} // namespace
