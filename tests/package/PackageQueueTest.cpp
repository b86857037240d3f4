// Packages that could not be written when the guest submitted: kept with a copy of their photo,
// retried until the folder is usable again, then written into the day's folder they belong to,
// every step in the journal.

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/Clock.h"
#include "logging/PropertyListFile.h"
#include "package/EntryJournal.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

// Writes fail past this size, as on a full disk; the 640 x 480 package is larger.
constexpr rlim_t kFullDiskBytes = 4096;

// Runs work with writes past kFullDiskBytes failing (EFBIG instead of the signal).
template<typename Work>
auto withFullDisk(Work work)
{
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = kFullDiskBytes;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    auto result = work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return result;
}

class PackageQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        // The for-web-upload folder lies on a share the station reaches through a link, so
        // taking the share away leaves a folder that cannot be made again.
        fDisk = fDir.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(fDisk + QStringLiteral("/ForWeb")));
        ASSERT_TRUE(QFile::link(fDisk, fDir.filePath(QStringLiteral("share"))));
        fUploadFolder = fDir.filePath(QStringLiteral("share/ForWeb"));
        SettingsStore::standard().setObject(fUploadFolder, sPrefForWebUploadFolder);
        Clock::setFixedForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
        // The capture application's file, which it may remove once the guest is gone.
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("capture/IMG_1.jpg")),
                                               PackageFixtures::jpegWithOrientation(640, 480, 6));
        ASSERT_FALSE(fPhoto.isEmpty());
    }
    void TearDown() override
    {
        Clock::setFixedForTesting(QDateTime());
        SettingsStore::resetStandardForTesting();
    }

    QVariantMap input() const
    {
        return {{sPrefCustomerIdKey, QStringLiteral("47")},
                {QStringLiteral("imageFilePath"), fPhoto},
                {QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")},
                {QStringLiteral("emails"), QVariantList{QStringLiteral("guest@example.com")}},
                {QStringLiteral("mobile"), QStringLiteral("5551234567")}};
    }

    // A guest's submit: the write, then its record.
    bool submit(bool fullDisk = false)
    {
        PackageWriter writer;
        const auto write = [&] { return writer.doProcessForUploadWithPhoto(input()); };
        const bool written = fullDisk ? withFullDisk(write) : write();
        fQueue.recordSubmit(input(), writer, written);
        return written;
    }

    QStringList packagesUnder(const QString &folder) const
    {
        QStringList found;
        QDirIterator it(folder, {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    QVariantMap lastRecord() const
    {
        const EntryJournal::Contents contents = EntryJournal::read(fQueue.journal());
        return contents.records.isEmpty() ? QVariantMap() : contents.records.last();
    }
    // The entry set aside last, as a journal record; empty when none is.
    QVariantMap lastFailed() const
    {
        const QList<QVariantMap> failed = fQueue.failedRecords();
        return failed.isEmpty() ? QVariantMap() : failed.last();
    }
    qsizetype recordCount() const { return EntryJournal::read(fQueue.journal()).records.size(); }

    // The files of a queue folder, its lock left out.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // The plan of the waiting package name, as its entry holds it.
    PackagePlan waitingPlan(const QString &name) const
    {
        const QVariantMap entry = PropertyList::readFile(fQueue.folder() + QLatin1Char('/') + name +
                                                         QStringLiteral(".plist"))
                                      .toMap();
        return {entry.value(QStringLiteral("customerId")).toString(),
                entry.value(QStringLiteral("guestData")).toMap(),
                fQueue.folder() + QLatin1Char('/') +
                    entry.value(QStringLiteral("source")).toString(),
                entry.value(QStringLiteral("packagePath")).toString()};
    }

    QTemporaryDir fDir;
    QString fDisk;
    QString fUploadFolder;
    QString fPhoto;
    PackageQueue fQueue{fDir.filePath(QStringLiteral("state/waiting")),
                        fDir.filePath(QStringLiteral("state/entries.jsonl"))};
};

TEST_F(PackageQueueTest, AWrittenPackageIsJournalledAndNothingWaits)
{
    ASSERT_TRUE(submit());
    const QVariantMap record = lastRecord();
    EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kWritten));
    EXPECT_EQ(record.value(EntryJournal::kPackage),
              QVariant(fUploadFolder + QStringLiteral("/2024-03-05/47_140509.jpg")));
    EXPECT_EQ(record.value(EntryJournal::kCustomerId), QVariant(QStringLiteral("47")));
    EXPECT_EQ(record.value(EntryJournal::kPhoto), QVariant(fPhoto));
    EXPECT_EQ(record.value(EntryJournal::kGuest), QVariant(input()));
    EXPECT_EQ(fQueue.waitingCount(), 0);
}

// The folder is gone, read-only or on a full disk when the guest submits, and still so at the
// first retry; once it is repaired the package appears in the day's folder of the submit, under
// the name it would have had, with the guest's data, although the day has changed and the
// capture application's photo is gone.
TEST_F(PackageQueueTest, AFailedPackageWaitsUntilItsFolderIsRepairedThenLandsInItsDaysFolder)
{
    const QString away = fDir.filePath(QStringLiteral("disk.away"));
    const QString forWeb = fDisk + QStringLiteral("/ForWeb");
    struct Case
    {
        const char *name;
        std::function<void()> breakIt;
        std::function<void()> repair;
        bool fullDisk;
        bool needsPermissions; // root writes into any folder
    };
    const Case cases[] = {
        {"the share is gone", [&] { ASSERT_TRUE(QDir().rename(fDisk, away)); },
         [&] { ASSERT_TRUE(QDir().rename(away, fDisk)); }, false, false},
        {"the folder is read-only",
         [&] { ASSERT_TRUE(QFile::setPermissions(forWeb, QFile::ReadOwner | QFile::ExeOwner)); },
         [&] {
             ASSERT_TRUE(QFile::setPermissions(forWeb, QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner));
         },
         false, true},
        {"the disk is full", [] {}, [] {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && ::geteuid() == 0) {
            continue; // quil-package run as another user covers it (PackageWriterToolTest)
        }
        Clock::setFixedForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("capture/IMG_1.jpg")),
                                               PackageFixtures::jpegWithOrientation(640, 480, 6));
        c.breakIt();
        EXPECT_FALSE(submit(c.fullDisk));
        QVariantMap record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kKept));
        EXPECT_FALSE(record.value(EntryJournal::kError).toString().isEmpty());
        EXPECT_EQ(record.value(EntryJournal::kGuest), QVariant(input()));
        const QString waiting = record.value(EntryJournal::kWaiting).toString();
        EXPECT_FALSE(waiting.isEmpty());
        EXPECT_EQ(fQueue.waitingCount(), 1);

        ASSERT_TRUE(QFile::remove(fPhoto));
        Clock::setFixedForTesting(QDateTime(QDate(2024, 3, 6), QTime(10, 0, 0)));
        const auto retry = [&] { return fQueue.retryAll(PackageQueue::Lock::Wait); };
        const PackageQueue::Outcome still = c.fullDisk ? withFullDisk(retry) : retry();
        EXPECT_EQ(still.written, 0);
        EXPECT_EQ(still.waiting, 1);
        record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kRetryFailed));
        EXPECT_EQ(record.value(EntryJournal::kWaiting), QVariant(waiting));
        EXPECT_FALSE(record.value(EntryJournal::kError).toString().isEmpty());

        c.repair();
        EXPECT_EQ(packagesUnder(fDisk), QStringList());
        const PackageQueue::Outcome done = fQueue.retryAll(PackageQueue::Lock::Wait);
        EXPECT_EQ(done.written, 1);
        EXPECT_EQ(done.waiting, 0);
        const QString expectedPath = fUploadFolder + QStringLiteral("/2024-03-05/47_140509.jpg");
        record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kRetried));
        EXPECT_EQ(record.value(EntryJournal::kPackage), QVariant(expectedPath));
        EXPECT_EQ(record.value(EntryJournal::kWaiting), QVariant(waiting));
        EXPECT_EQ(record.value(EntryJournal::kPhoto), QVariant(fPhoto));
        EXPECT_EQ(packagesUnder(fDisk), QStringList{fDisk + QStringLiteral("/ForWeb/2024-03-05/"
                                                                           "47_140509.jpg")});
        const QVariantMap guest =
            RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(expectedPath).toMap();
        EXPECT_EQ(
            guest,
            (QVariantMap{{KVNorvaleInfo,
                          QVariantMap{{sPrefCustomerIdKey, QStringLiteral("47")},
                                      {QStringLiteral("emails"),
                                       QVariantList{QStringLiteral("guest@example.com")}},
                                      {QStringLiteral("mobile"), QStringLiteral("5551234567")}}}}));
        const QImage picture(expectedPath);
        EXPECT_EQ(picture.size(), QSize(640, 480));
        EXPECT_TRUE(PackageFixtures::looksUpright(picture));
        // Nothing of the waiting package is left, and a further retry writes no second one.
        EXPECT_EQ(QDir(fQueue.folder()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral(".lock")});
        EXPECT_EQ(fQueue.retryAll(PackageQueue::Lock::Wait).written, 0);
        ASSERT_TRUE(QFile::remove(expectedPath));
    }
}

// quil-package retry and the station's own retries share the queue: while one holds it, the
// station's retry leaves the waiting packages alone instead of writing them a second time.
TEST_F(PackageQueueTest, ARetryLeavesTheQueueAloneWhileAnotherHoldsIt)
{
    ASSERT_TRUE(QDir().rename(fDisk, fDir.filePath(QStringLiteral("disk.away"))));
    ASSERT_FALSE(submit());
    ASSERT_TRUE(QDir().rename(fDir.filePath(QStringLiteral("disk.away")), fDisk));

    const int fd = ::open(QFile::encodeName(fQueue.folder() + QStringLiteral("/.lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const PackageQueue::Outcome busy = fQueue.retryAll(PackageQueue::Lock::SkipWhenBusy);
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.written, 0);
    EXPECT_EQ(busy.waiting, 1);
    EXPECT_EQ(packagesUnder(fDisk), QStringList());
    ::close(fd);

    const PackageQueue::Outcome done = fQueue.retryAll(PackageQueue::Lock::SkipWhenBusy);
    EXPECT_FALSE(done.busy);
    EXPECT_EQ(done.written, 1);
    EXPECT_EQ(packagesUnder(fDisk).size(), 1);
}

// Photos the writer refuses whatever the folder does.
struct RefusedPhoto
{
    const char *name;
    QByteArray bytes;
    const char *why; // a part of the reason
};

std::vector<RefusedPhoto> refusedPhotos()
{
    const QByteArray good = PackageFixtures::jpegWithOrientation(640, 480, 6);
    std::vector<RefusedPhoto> photos = {
        {"a truncated photo", good.left(good.size() / 2), "Premature end"},
        {"a photo claiming 400 megapixels",
         PackageFixtures::flatGreyJpeg(20000, 20000, {{1, 1}},
                                       PackageFixtures::ScanLayout::Interleaved),
         "megapixels"},
        {"a progression of 896 scans", PackageFixtures::progressiveJpegWithScans(63), "scans"},
    };
    // Formats cameras and phones hand over that Qt reads only with plugins Debian's Qt lacks:
    // refused at once, named in the reason. Where a plugin is there, the station reads them.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    if (!readable.contains("tiff"))
        photos.push_back({"a TIFF photo",
                          QByteArrayLiteral("II*\0\x08\0\0\0\0\0") + QByteArray(64, '\0'),
                          "is a TIFF picture, which the station cannot read (it reads"});
    if (!readable.contains("heif") && !readable.contains("heic"))
        photos.push_back({"a HEIC photo",
                          QByteArrayLiteral("\0\0\0\x18"
                                            "ftypheic\0\0\0\0mif1heic") +
                              QByteArray(64, '\0'),
                          "is a HEIF picture, which the station cannot read (it reads"});
    return photos;
}

// A photo the writer refuses makes no package however often it is tried: the submit sets its
// entry aside at once, with the reason and the guest's data and a copy of the photo, where no
// retry looks and no "waiting" notice counts it.
TEST_F(PackageQueueTest, APhotoThatCannotMakeAPackageIsSetAsideAtOnceAndNeverRetried)
{
    int n = 0;
    for (const RefusedPhoto &c : refusedPhotos()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        fPhoto = PackageFixtures::writeFixture(fPhoto, c.bytes);
        ASSERT_FALSE(submit());
        QVariantMap record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kLost));
        EXPECT_TRUE(record.value(EntryJournal::kError).toString().contains(QLatin1String(c.why)))
            << record.value(EntryJournal::kError).toString().toStdString();
        EXPECT_EQ(record.value(EntryJournal::kGuest), QVariant(input()));
        EXPECT_FALSE(record.contains(EntryJournal::kWaiting));
        const QString name = record.value(EntryJournal::kFailedEntry).toString();
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(fQueue.waitingCount(), 0);
        EXPECT_EQ(fQueue.failedCount(), ++n);

        // The entry as it would have waited, and the photo's copy beside it.
        const QString failed = fQueue.failedFolder();
        EXPECT_EQ(failed, fDir.filePath(QStringLiteral("state/failed")));
        EXPECT_EQ(TestSupport::readFile(failed + QLatin1Char('/') + name + QStringLiteral(".jpg")),
                  c.bytes);
        const QVariantMap entry =
            PropertyList::readFile(failed + QLatin1Char('/') + name + QStringLiteral(".plist"))
                .toMap();
        EXPECT_EQ(entry.value(QStringLiteral("input")), QVariant(input()));
        EXPECT_EQ(entry.value(QStringLiteral("packagePath")),
                  QVariant(fUploadFolder + QStringLiteral("/2024-03-05/47_140509.jpg")));
        const QVariantMap listed = lastFailed();
        EXPECT_EQ(listed.value(EntryJournal::kFailedEntry), QVariant(name));
        EXPECT_EQ(listed.value(EntryJournal::kError), record.value(EntryJournal::kError));
        EXPECT_EQ(listed.value(EntryJournal::kGuest), QVariant(input()));

        // Retries leave it alone and journal nothing of it.
        const qsizetype records = recordCount();
        const PackageQueue::Outcome outcome = fQueue.retryAll(PackageQueue::Lock::Wait);
        EXPECT_EQ(outcome.written, 0);
        EXPECT_EQ(outcome.waiting, 0);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(recordCount(), records);
        EXPECT_EQ(fQueue.failedCount(), n);
        EXPECT_EQ(packagesUnder(fDisk), QStringList());
    }
}

// The folder was away at the submit, so the package waited; the retry with the folder back finds
// out that its photo can never make one: the entry moves aside then, once, and the waiting ends.
TEST_F(PackageQueueTest, AWaitingPackageWhosePhotoIsRefusedAtItsRetryIsSetAside)
{
    const QString away = fDir.filePath(QStringLiteral("disk.away"));
    for (const RefusedPhoto &c : refusedPhotos()) {
        SCOPED_TRACE(c.name);
        fPhoto = PackageFixtures::writeFixture(fPhoto, c.bytes);
        ASSERT_TRUE(QDir().rename(fDisk, away));
        ASSERT_FALSE(submit());
        ASSERT_EQ(lastRecord().value(EntryJournal::kEvent), QVariant(EntryJournal::kKept));
        const QString name = lastRecord().value(EntryJournal::kWaiting).toString();
        ASSERT_TRUE(QDir().rename(away, fDisk));
        const int failedBefore = fQueue.failedCount();

        const PackageQueue::Outcome outcome = fQueue.retryAll(PackageQueue::Lock::Wait);
        EXPECT_EQ(outcome.written, 0);
        EXPECT_EQ(outcome.waiting, 0);
        EXPECT_EQ(outcome.failed, 1);
        const QVariantMap record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kLost));
        EXPECT_EQ(record.value(EntryJournal::kFailedEntry), QVariant(name));
        EXPECT_TRUE(record.value(EntryJournal::kError).toString().contains(QLatin1String(c.why)))
            << record.value(EntryJournal::kError).toString().toStdString();
        EXPECT_EQ(record.value(EntryJournal::kGuest), QVariant(input()));
        EXPECT_EQ(filesIn(fQueue.folder()), QStringList());
        EXPECT_EQ(fQueue.failedCount(), failedBefore + 1);
        EXPECT_EQ(TestSupport::readFile(fQueue.failedFolder() + QLatin1Char('/') + name +
                                        QStringLiteral(".jpg")),
                  c.bytes);
        EXPECT_EQ(lastFailed().value(EntryJournal::kError), record.value(EntryJournal::kError));

        const qsizetype records = recordCount();
        EXPECT_EQ(fQueue.retryAll(PackageQueue::Lock::Wait).failed, 0);
        EXPECT_EQ(recordCount(), records);
        EXPECT_EQ(packagesUnder(fDisk), QStringList());
    }
}

// A kill while an entry moves aside leaves it in both folders; the next retry finishes the move
// without trying the package or journalling it again.
TEST_F(PackageQueueTest, AMoveAsideAKillCutShortIsFinishedByTheNextRetry)
{
    fPhoto = PackageFixtures::writeFixture(fPhoto, refusedPhotos().front().bytes);
    ASSERT_TRUE(QDir().rename(fDisk, fDir.filePath(QStringLiteral("disk.away"))));
    ASSERT_FALSE(submit());
    ASSERT_TRUE(QDir().rename(fDir.filePath(QStringLiteral("disk.away")), fDisk));
    const QString name = lastRecord().value(EntryJournal::kWaiting).toString();
    // The move got as far as the failed entry, journalled before it.
    QVariantMap entry =
        PropertyList::readFile(fQueue.folder() + QLatin1Char('/') + name + QStringLiteral(".plist"))
            .toMap();
    entry.insert(QStringLiteral("error"), QStringLiteral("the reason found at the retry"));
    ASSERT_TRUE(QDir().mkpath(fQueue.failedFolder()));
    ASSERT_TRUE(PropertyListFile::write(entry, fQueue.failedFolder() + QLatin1Char('/') + name +
                                                   QStringLiteral(".plist")));
    const qsizetype records = recordCount();

    const PackageQueue::Outcome outcome = fQueue.retryAll(PackageQueue::Lock::Wait);
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.waiting, 0);
    EXPECT_EQ(recordCount(), records);
    EXPECT_EQ(filesIn(fQueue.folder()), QStringList());
    EXPECT_EQ(filesIn(fQueue.failedFolder()),
              (QStringList{name + QStringLiteral(".jpg"), name + QStringLiteral(".plist")}));
    EXPECT_EQ(lastFailed().value(EntryJournal::kError),
              QVariant(QStringLiteral("the reason found at the retry")));
}

// A retry killed after it wrote the package and before it removed the waiting entry: the next
// retry finds the package in place under one of the names its write may have taken, with the
// very guest data, and counts it written instead of sending the guest a second one. Another
// guest's package under that name is no reason to skip the write.
TEST_F(PackageQueueTest, APackageARetryWroteBeforeItWasKilledIsNotWrittenAgain)
{
    const QString day = fDisk + QStringLiteral("/ForWeb/2024-03-05");
    const QString own = day + QStringLiteral("/47_140509.jpg");
    const QString next = day + QStringLiteral("/47_140509 1.jpg");
    struct Case
    {
        const char *name;
        bool otherGuestFirst; // another guest's package took the name before the killed retry
        bool killedRetryWrote;
        QString expected; // where the guest's one package is
        int packages;     // in the day's folder afterwards
    };
    const Case cases[] = {
        {"the package under its own name", false, true, own, 1},
        {"the package under the next free name", true, true, next, 2},
        {"only another guest's package", true, false, next, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(day).removeRecursively();
        ASSERT_TRUE(QDir().rename(fDisk, fDir.filePath(QStringLiteral("disk.away"))));
        ASSERT_FALSE(submit());
        ASSERT_TRUE(QDir().rename(fDir.filePath(QStringLiteral("disk.away")), fDisk));
        const QString name = lastRecord().value(EntryJournal::kWaiting).toString();
        const PackagePlan plan = waitingPlan(name);
        ASSERT_EQ(plan.packagePath, fUploadFolder + QStringLiteral("/2024-03-05/47_140509.jpg"));
        if (c.otherGuestFirst) {
            PackagePlan other = plan;
            other.guestData = {
                {KVNorvaleInfo, QVariantMap{{sPrefCustomerIdKey, QStringLiteral("47")},
                                            {QStringLiteral("emails"),
                                             QVariantList{QStringLiteral("other@example.com")}}}}};
            PackageWriter writer;
            ASSERT_TRUE(writer.writePlanned(other)) << writer.lastError().toStdString();
        }
        if (c.killedRetryWrote) {
            PackageWriter writer;
            ASSERT_TRUE(writer.writePlanned(plan)) << writer.lastError().toStdString();
        }
        const QByteArray before = TestSupport::readFile(c.expected);

        const PackageQueue::Outcome outcome = fQueue.retryAll(PackageQueue::Lock::Wait);
        EXPECT_EQ(outcome.written, 1);
        EXPECT_EQ(outcome.waiting, 0);
        EXPECT_EQ(fQueue.waitingCount(), 0);
        EXPECT_EQ(packagesUnder(fDisk).size(), c.packages)
            << packagesUnder(fDisk).join(' ').toStdString();
        const QVariantMap record = lastRecord();
        EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kRetried));
        EXPECT_EQ(record.value(EntryJournal::kWaiting), QVariant(name));
        EXPECT_EQ(QFileInfo(record.value(EntryJournal::kPackage).toString()).fileName(),
                  QFileInfo(c.expected).fileName());
        EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(c.expected),
                  QVariant(plan.guestData));
        if (c.killedRetryWrote) {
            EXPECT_EQ(TestSupport::readFile(c.expected), before); // found, not written again
        }
    }
}

// A hand-off may name anything: the waiting copy of its photo takes only what the writer would
// read, a regular file within the photo size limit, and refuses anything else with its reason,
// leaving nothing in the queue. It never waits on a FIFO or copies a device without end; at the
// limit the photo is kept whole.
TEST_F(PackageQueueTest, TheWaitingCopyTakesOnlyARegularPhotoWithinTheSizeLimit)
{
    const PackageFixtures::PhotoSizeLimit limit(PackageFixtures::kHostilePhotoLimit);
    QStringList fifos;
    const std::vector<PackageFixtures::HostilePhoto> cases =
        PackageFixtures::hostilePhotos(fDir.filePath(QStringLiteral("hostile")), &fifos);
    ASSERT_FALSE(cases.empty());
    const QString packagePath = fUploadFolder + QStringLiteral("/2024-03-05/47_140509.jpg");
    const auto queueFiles = [&] {
        return QDir(fQueue.folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    for (const PackageFixtures::HostilePhoto &c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::FifoWatchdog watchdog(fifos);
        QString why;
        std::optional<QString> kept;
        {
            // A copy without end stops here, as on a full disk, rather than filling the disk.
            const TestSupport::FileSizeLimit disk(16 * PackageFixtures::kHostilePhotoLimit);
            kept = fQueue.keep(PackagePlan{QStringLiteral("47"), {}, c.path, packagePath}, input(),
                               &why);
        }
        EXPECT_FALSE(kept);
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
        EXPECT_FALSE(watchdog.released()) << "the copy waited on a FIFO";
        EXPECT_EQ(queueFiles(), QStringList());
    }

    const QString atLimit =
        PackageFixtures::photoOfSize(fDir.filePath(QStringLiteral("hostile/at-the-limit.jpg")),
                                     PackageFixtures::kHostilePhotoLimit);
    QString why;
    const std::optional<QString> kept =
        fQueue.keep(PackagePlan{QStringLiteral("47"), {}, atLimit, packagePath}, input(), &why);
    ASSERT_TRUE(kept) << why.toStdString();
    EXPECT_EQ(fQueue.waitingCount(), 1);
    EXPECT_EQ(
        TestSupport::readFile(fQueue.folder() + QLatin1Char('/') + *kept + QStringLiteral(".jpg")),
        TestSupport::readFile(atLimit));

    // A file that holds more than it said when it was opened (the kernel's files all say 0
    // bytes) is copied no further than the limit.
    const PackageFixtures::PhotoSizeLimit tiny(10);
    EXPECT_FALSE(fQueue.keep(
        PackagePlan{QStringLiteral("47"), {}, QStringLiteral("/proc/self/status"), packagePath},
        input(), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("larger than 10 bytes (it grew while it was copied)")))
        << why.toStdString();
    EXPECT_EQ(fQueue.waitingCount(), 1);
}

} // namespace
