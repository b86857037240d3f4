// The hot folder in this process: what counts as a whole photo, which names it looks at, the
// photo given up, and what a restart remembers.

#include "HotFolderFixtures.h"

#include "common/TestSupport.h"
#include "util/HotFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace HotFolderFixtures;

// The cuts are chosen to defeat shortcuts: some of the incomplete files end in an end-of-image
// marker, so looking at the last two bytes is not enough and the segments have to be followed.
TEST(HotFolderJpeg, OnlyAWholePictureCounts)
{
    const QByteArray photo = jpegPhoto(QColor(200, 40, 40));
    const QByteArray withThumbnail = withExifThumbnail(photo);
    // The segment's length counts its own two bytes but not the marker. With a payload of 600
    // bytes it is 602, stored as 2 and 90, and the end lies at 4 + 602 = 606: two bytes of start
    // marker, two of segment marker, two of length and the payload.
    const qsizetype thumbnailEnd = endOfThumbnail(withThumbnail);
    ASSERT_GT(thumbnailEnd, 0);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool whole;
    };
    // In the case of the overlong segment the first two added bytes are read as a length of 65535,
    // far beyond the 8 bytes there are, so the end marker behind them lies inside the segment and
    // counts for nothing. With two pictures in a row, the last one decides.
    const Case cases[] = {
        {"a whole photo", photo, true},
        {"a whole photo with its EXIF thumbnail", withThumbnail, true},
        {"cut right after the thumbnail's end marker", withThumbnail.left(thumbnailEnd), false},
        {"cut in the scan", photo.left(photo.size() * 2 / 3), false},
        {"the last byte missing", photo.chopped(1), false},
        {"only the header", photo.left(20), false},
        {"a second picture after the first, whole", photo + photo, true},
        {"a second picture cut after its thumbnail", photo + withThumbnail.left(thumbnailEnd),
         false},
        {"a segment longer than the file", photo.left(4) + QByteArray("\xff\xff\xff\xd9", 4),
         false},
        {"not a JPEG", QByteArray("\x89PNG\r\n\x1a\n....\xff\xd9", 14), false},
        {"empty", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HotFolder::isCompleteJpeg(c.bytes), c.whole);
    }
}

TEST(HotFolderNames, OnlyPhotoNamesThatAreNeitherHiddenNorPartial)
{
    // The last extension decides, in any letter case, so IMG_0001.jpg.part is no photo. A leading
    // dot rules a name out even when nothing but the extension follows, as in ".jpg".
    const std::pair<const char *, bool> cases[] = {
        {"IMG_0001.jpg", true},       {"capt0001.JPG", true},
        {"Shot 7.jpeg", true},        {"x.JpEg", true},
        {".IMG_0001.jpg", false},     {".jpg", false},
        {"IMG_0001.jpg.part", false}, {"IMG_0001.jpg~", false},
        {"IMG_0001.jpg.tmp", false},  {"IMG_0001.CR2", false},
        {"IMG_0001.png", false},      {"", false},
    };
    for (const auto &[name, photo] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HotFolder::isPhotoName(QString::fromUtf8(name)), photo);
    }
}

namespace {

// A hot folder in a fresh folder whose hand-offs are recorded.
class HotFolderTest : public ::testing::Test
{
protected:
    // Starts nothing, so that a test can put files or a state file in place first. The folder of
    // fState is not made, so a start has to cope without it.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fFolder = fDir.filePath(QStringLiteral("hot"));
        ASSERT_TRUE(QDir().mkpath(fFolder));
        fState = fDir.filePath(QStringLiteral("state/hot.json"));
    }

    // Starts (again) with a new instance, as a restart of the program does.
    void start(std::chrono::milliseconds giveUpAfter = std::chrono::seconds(30))
    {
        // The old instance must be gone before the new one is built; assigning over it would have
        // two of them on the same folder and state file for a moment.
        fHotFolder.reset();
        HotFolder::Options options;
        options.folder = fFolder;
        options.statePath = fState;
        options.giveUpAfter = giveUpAfter;
        // The running number shows in the id, so a test can see whether counting goes on after a
        // restart.
        options.makeId = [](qint64 number) { return QStringLiteral("id%1").arg(number); };
        options.handOver = [this](const QString &path, const QString &id) {
            fHanded.append({QFileInfo(path).fileName(), id});
            return true;
        };
        fHotFolder = std::make_unique<HotFolder>(options);
        // Connected before the start, so a photo given up during the start is counted too. The spy
        // is new each time: its count covers the latest instance only, while fHanded keeps growing
        // across restarts.
        fGaveUp = std::make_unique<QSignalSpy>(fHotFolder.get(), &HotFolder::gaveUp);
        QString error;
        ASSERT_TRUE(fHotFolder->start(&error)) << error.toStdString();
    }

    QString path(const QString &name) const { return fFolder + QLatin1Char('/') + name; }
    bool waitForHanded(qsizetype count)
    {
        // count is the total since the test began, restarts included. The event loop runs during
        // the wait, so the hot folder can work in this same thread.
        return QTest::qWaitFor([&] { return fHanded.size() >= count; }, 10000);
    }
    QStringList handedNames() const
    {
        QStringList names;
        for (const auto &h : fHanded)
            names.append(h.first);
        return names;
    }

    QTemporaryDir fDir;
    QString fFolder;
    QString fState;
    std::unique_ptr<HotFolder> fHotFolder;
    std::unique_ptr<QSignalSpy> fGaveUp;
    QList<std::pair<QString, QString>> fHanded;
};

} // namespace

// A file that is rightly ignored gives no sign to wait for. The test therefore writes a good photo
// last and, once that is handed over, expects the list to hold nothing else.
TEST_F(HotFolderTest, DotFilesPartialNamesAndOtherFilesAreNeverHandedOver)
{
    start();
    const QByteArray photo = jpegPhoto(Qt::blue);
    for (const char *name :
         {".IMG_1.jpg", "IMG_2.jpg.part", "IMG_3.jpg~", "notes.txt", "IMG_4.CR2", ".hidden.jpeg"})
        ASSERT_TRUE(writeFile(path(QString::fromUtf8(name)), photo));
    // A folder with a photo's name must be passed over as well.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub.jpg"))));
    // A partial name renamed to its own when whole: handed over once, under that name.
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("IMG_2.jpg.part")), path("IMG_2.jpg")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("IMG_5.jpg")), photo));
    ASSERT_TRUE(waitForHanded(2));
    EXPECT_EQ(handedNames(),
              (QStringList{QStringLiteral("IMG_2.jpg"), QStringLiteral("IMG_5.jpg")}));

    // A restart finds the dot files and the others again, and hands none of them over.
    start();
    ASSERT_TRUE(writeFile(path(QStringLiteral("IMG_6.jpg")), photo));
    ASSERT_TRUE(waitForHanded(3));
    // The id shows that the ignored files used up no number, neither before nor after the restart.
    EXPECT_EQ(fHanded.last(), (std::pair{QStringLiteral("IMG_6.jpg"), QStringLiteral("id3")}));
    EXPECT_EQ(fHanded.size(), 3);
}

// The time-out is cut to 300 ms so that giving up happens within the test.
TEST_F(HotFolderTest, APhotoWithoutItsEndIsGivenUpAfterTheTimeOutUntilItIsWrittenAgain)
{
    start(std::chrono::milliseconds(300));
    const QByteArray photo = jpegPhoto(Qt::darkGreen);
    DiagnosticCapture diagnostics;
    // The half photo is written and closed in one go, and nothing follows, so only the time-out
    // can end the wait for it.
    ASSERT_TRUE(writeFile(path(QStringLiteral("cut.jpg")), photo.left(photo.size() / 2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fGaveUp->size() == 1; }, 10000));
    EXPECT_EQ(fGaveUp->at(0).at(0).toString(), path(QStringLiteral("cut.jpg")));
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("gave up on cut.jpg")));
    EXPECT_TRUE(fHanded.isEmpty());

    // Remembered across a restart: not waited for again (a restart looks at every photo there
    // before its start returns).
    diagnostics.clear();
    start(std::chrono::milliseconds(300));
    EXPECT_FALSE(diagnostics.contains(QStringLiteral("cut.jpg")));
    // Shows that the restarted instance works, so the silence about cut.jpg is not that of a
    // folder that does nothing.
    ASSERT_TRUE(writeFile(path(QStringLiteral("next.jpg")), photo));
    ASSERT_TRUE(waitForHanded(1));

    // Written again, whole: a photo like any other.
    ASSERT_TRUE(writeFile(path(QStringLiteral("cut.jpg")), photo));
    ASSERT_TRUE(waitForHanded(2));
    EXPECT_EQ(handedNames(), (QStringList{QStringLiteral("next.jpg"), QStringLiteral("cut.jpg")}));
    // Counts from the second start only: the new instance gave up nothing, neither the remembered
    // half photo nor its whole replacement.
    EXPECT_EQ(fGaveUp->size(), 0);
}

TEST_F(HotFolderTest, PhotosThatCameWhileAwayGoFirstOldestFirstAndAPhotoWrittenAgainIsNew)
{
    // This first start on an empty folder is needed: without a remembered state the later one
    // would take both photos as old and hand over neither.
    start();
    fHotFolder.reset();
    const QByteArray photo = jpegPhoto(Qt::yellow);
    ASSERT_TRUE(writeFile(path(QStringLiteral("b.jpg")), photo));
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.jpg")), photo));
    // The times run against the names: by name a.jpg would go first, by time b.jpg does, at 1000
    // seconds against 2000.
    ASSERT_TRUE(setModificationTime(path(QStringLiteral("b.jpg")), 1000));
    ASSERT_TRUE(setModificationTime(path(QStringLiteral("a.jpg")), 2000));
    start();
    ASSERT_TRUE(waitForHanded(2));
    EXPECT_EQ(fHanded, (QList<std::pair<QString, QString>>{{QStringLiteral("b.jpg"), "id1"},
                                                           {QStringLiteral("a.jpg"), "id2"}}));

    // While the program is away a photo is replaced under the same name: it is a new photo.
    fHotFolder.reset();
    // Removed first, so that the name comes to stand for another file and not for the old one with
    // new content.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.jpg")), jpegPhoto(Qt::cyan)));
    start();
    ASSERT_TRUE(waitForHanded(3));
    // Both a new hand-off and a new number: the name was known already, under id2.
    EXPECT_EQ(fHanded.last(), (std::pair{QStringLiteral("a.jpg"), QStringLiteral("id3")}));
}

TEST_F(HotFolderTest, TheFirstStartTakesThePhotosThereAsOldAndARenamedPhotoStaysHandedOver)
{
    const QByteArray photo = jpegPhoto(Qt::darkBlue);
    // Written before any start, while there is no state file, which is what makes it old.
    ASSERT_TRUE(writeFile(path(QStringLiteral("archive.jpg")), photo));
    start();
    ASSERT_TRUE(writeFile(path(QStringLiteral("new.jpg")), photo));
    ASSERT_TRUE(waitForHanded(1));
    // The rename puts a photo's name into the watched folder that was not there before. Taken for
    // a new photo, it would appear between new.jpg and last.jpg.
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("new.jpg")), path("renamed.jpg")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("last.jpg")), photo));
    ASSERT_TRUE(waitForHanded(2));
    EXPECT_EQ(handedNames(), (QStringList{QStringLiteral("new.jpg"), QStringLiteral("last.jpg")}));

    // A restart keeps both: the old photo and the renamed one.
    start();
    // Again a photo that comes last, so that archive.jpg or renamed.jpg, if taken up by the
    // restart, would stand in the list by then.
    ASSERT_TRUE(writeFile(path(QStringLiteral("after.jpg")), photo));
    ASSERT_TRUE(waitForHanded(3));
    EXPECT_EQ(handedNames(), (QStringList{QStringLiteral("new.jpg"), QStringLiteral("last.jpg"),
                                          QStringLiteral("after.jpg")}));
}

TEST_F(HotFolderTest, AStateFileItCannotReadStopsTheStartAndStaysAsItWas)
{
    // SetUp leaves this folder out, and writeFile does not make folders.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fState).path()));
    ASSERT_TRUE(writeFile(fState, "not what this program writes"));
    HotFolder::Options options;
    options.folder = fFolder;
    options.statePath = fState;
    options.makeId = [](qint64) { return QStringLiteral("x"); };
    options.handOver = [](const QString &, const QString &) { return true; };
    // Built by hand because the fixture's start asserts success.
    HotFolder folder(options);
    QString error;
    EXPECT_FALSE(folder.start(&error));
    // The message has to name the file, or the user could not tell which one to move away.
    EXPECT_TRUE(error.contains(fState)) << error.toStdString();
    EXPECT_EQ(readFile(fState), QByteArray("not what this program writes"));
}

// gphoto2 and other downloaders set the photo's time to the moment of capture after writing it:
// the photo stays the same one, waiting or handed over.
TEST_F(HotFolderTest, ATimeSetAfterTheDownloadLeavesTheSamePhoto)
{
    start();
    // Paused, the photo stays in the queue for as long as the test needs to change its time there.
    fHotFolder->setPaused(true);
    const QByteArray photo = jpegPhoto(Qt::darkCyan);
    ASSERT_TRUE(writeFile(path(QStringLiteral("capt0001.jpg")), photo));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fHotFolder->waiting() == 1; }, 10000));
    // Changes only the times, not the content. Were the photo told apart by its time, it would
    // drop out of the queue or be handed over twice.
    ASSERT_TRUE(setModificationTime(path(QStringLiteral("capt0001.jpg")), 1000));
    fHotFolder->setPaused(false);
    ASSERT_TRUE(waitForHanded(1));

    // Opened for writing and closed again with nothing written, and its time set once more.
    QFile file(path(QStringLiteral("capt0001.jpg")));
    // Append keeps the content, where WriteOnly alone would empty the file. The close still counts
    // as the end of a writing.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.close();
    ASSERT_TRUE(setModificationTime(path(QStringLiteral("capt0001.jpg")), 2000));
    // Now the remembered state is compared with a file whose time differs from the one it had at
    // the hand-off.
    start();
    ASSERT_TRUE(writeFile(path(QStringLiteral("capt0002.jpg")), photo));
    ASSERT_TRUE(waitForHanded(2));
    // One entry for capt0001.jpg in the whole list covers both halves: the time set while waiting
    // and the one set after the hand-off.
    EXPECT_EQ(handedNames(),
              (QStringList{QStringLiteral("capt0001.jpg"), QStringLiteral("capt0002.jpg")}));
}
