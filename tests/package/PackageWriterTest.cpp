// The package writer as the submit flows and the uploader see it: where the package goes, what
// it is called, what it shows and carries, and that a failure leaves nothing behind.

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "logging/Clock.h"
#include "package/ExivAdapter.h"
#include "package/JpegCodec.h"
#include "package/Orientation.h"
#include "package/PackageWriter.h"
#include "package/PreparedPhoto.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

using PackageFixtures::Corner;

// The dated folder that belongs to the fixed clock of SetUp. The two have to change together, or
// the expected paths no longer match.
const QString kDay = QStringLiteral("2024-03-05");

// PNG stores its numbers with the high byte first, so the shifts run 24, 16, 8, 0: 20000 becomes
// 00 00 4E 20.
QByteArray bigEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    }
    return b;
}

// The CRC-32 that PNG uses, worked out bit by bit without a table. The register starts with all
// bits set and is inverted at the end, as the format requires.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // The cast keeps bytes from 0x80 upwards positive; a signed char would spread its sign
        // over the upper 24 bits.
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a one bit. Unsigned wrap-around makes this well
            // defined.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG whose header claims width x height (with a correct checksum) and no real pixel data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The five bytes after the size are a depth of 8, colour type 2 for RGB, and zeros for
    // compression, filter and interlace. The explicit length of 5 is needed because the literal
    // contains null bytes.
    QByteArray ihdr = QByteArray("IHDR") + bigEndian32(width) + bigEndian32(height) +
                      QByteArray("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    // The length of 13 counts the data alone, while the checksum covers the chunk's type and data;
    // that is why the type is part of the array that is summed.
    png += bigEndian32(13) + ihdr + bigEndian32(crc32(ihdr));
    // Qt reads the header up to the first data chunk: a few deflated zero bytes.
    const QByteArray idat =
        QByteArray("IDAT") + QByteArray("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9);
    // Again only the nine data bytes are counted, not the type in front of them.
    png += bigEndian32(9) + idat + bigEndian32(crc32(idat));
    const QByteArray iend("IEND");
    png += bigEndian32(0) + iend + bigEndian32(crc32(iend));
    return png;
}

// Changes nothing but the size in the baseline frame header, at offsets 5 and 7 behind the marker.
// Without such a header the result is empty, and the case that uses it would then fail on its
// expected reason.
QByteArray withClaimedJpegSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) {
        return {};
    }
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// The 4000 x 3000 photo, generated once for every test that needs a camera-sized picture.
const QByteArray &twelveMegapixelJpeg()
{
    // The static is built on the first call and kept until the program ends, so the reference
    // stays valid and later tests skip the slow encoding.
    static const QByteArray bytes = PackageFixtures::jpegWithOrientation(4000, 3000, std::nullopt);
    return bytes;
}

// Each test gets its own temporary folder with a settings file, an upload folder and a fixed time.
// A test writes a source with photo(), describes it with input(), runs a writer, and then inspects
// dayFolder() through entriesOf(). The clock, the resource prefix, the settings store and the
// daily-folder flag are shared by the whole process, which is why TearDown puts them back.
class PackageWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // The store is redirected before the first use of settings(), so no test reads or changes
        // the settings of the user who runs it.
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        fUploadFolder = fDir.filePath(QStringLiteral("ForWebUpload"));
        // The writer refuses to work when the upload folder is not there and does not make it, so
        // the fixture has to.
        ASSERT_TRUE(QDir().mkpath(fUploadFolder));
        settings().setObject(fUploadFolder, sPrefForWebUploadFolder);
        // With the clock held at 14:05:09, package names end in _140509.jpg and can be compared
        // literally.
        setClock(QDate(2024, 3, 5), QTime(14, 5, 9));
    }

    void TearDown() override
    {
        Clock::setFixedForTesting(QDateTime());
        AppPaths::setPrefixForTesting(QString());
        // One test switches the flag off. Set here as well, it is back on even if that test stops
        // half way.
        gDoDailySubFolder = true;
        SettingsStore::resetStandardForTesting();
    }

    static SettingsStore &settings() { return SettingsStore::standard(); }

    static void setClock(QDate date, QTime time)
    {
        Clock::setFixedForTesting(QDateTime(date, time));
    }

    // Only builds the path; the folder exists once the writer or a test has made it.
    QString dayFolder(const QString &day = kDay) const { return QDir(fUploadFolder).filePath(day); }

    // Everything in a folder, hidden temporary files included.
    static QStringList entriesOf(const QString &folder)
    {
        // Hidden is needed because the writer's temporary names start with a dot, and System
        // brings in broken links and special files. A folder that does not exist gives an empty
        // list too, so a test that cares about the difference has to check for the folder itself.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    }

    QString photo(const QString &name, const QByteArray &bytes) const
    {
        // Sources lie beside the upload folder, not in it, so they never show in the listings of
        // what the writer left.
        return PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("photos/") + name),
                                             bytes);
    }

    // The least a submit flow hands over: who the guest is, where the photo lies and which
    // application sends it. Tests insert or remove keys in the returned map for their own cases.
    static QVariantMap input(const QString &customerId, const QString &photoPath)
    {
        return {{sPrefCustomerIdKey, customerId},
                {QStringLiteral("imageFilePath"), photoPath},
                {QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")}};
    }

    QTemporaryDir fDir;
    QString fUploadFolder;
};

TEST_F(PackageWriterTest, EveryOrientationComesOutUprightAndUnmirrored)
{
    enum class Kind { Jpeg, Png, CmykJpeg };
    struct Case
    {
        const char *name;
        // No value means a file without an orientation tag, which is a different case from tag 1.
        std::optional<int> tag;
        Kind kind;
    };
    const Case cases[] = {
        {"no EXIF", std::nullopt, Kind::Jpeg},
        {"tag 1", 1, Kind::Jpeg},
        {"tag 2 mirrored", 2, Kind::Jpeg},
        {"tag 3", 3, Kind::Jpeg},
        {"tag 4 mirrored", 4, Kind::Jpeg},
        {"tag 5 transposed", 5, Kind::Jpeg},
        {"tag 6", 6, Kind::Jpeg},
        {"tag 7 transversed", 7, Kind::Jpeg},
        {"tag 8", 8, Kind::Jpeg},
        {"PNG tag 6", 6, Kind::Png},
        {"PNG tag 7", 7, Kind::Png},
        {"CMYK JPEG without EXIF", std::nullopt, Kind::CmykJpeg},
        {"CMYK JPEG tag 6", 6, Kind::CmykJpeg},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes =
            c.kind == Kind::Png        ? PackageFixtures::pngWithOrientation(96, 64, c.tag)
            : c.kind == Kind::CmykJpeg ? PackageFixtures::cmykJpegWithOrientation(96, 64, c.tag)
                                       : PackageFixtures::jpegWithOrientation(96, 64, c.tag);
        // The name ends in .img for JPEG and PNG alike, so the format has to be found from the
        // content.
        const QString source = photo(QStringLiteral("photo.img"), bytes);
        ASSERT_FALSE(source.isEmpty());

        PackageWriter writer;
        ASSERT_TRUE(
            writer.doProcessForUploadWithPhoto(input(QStringLiteral("O%1").arg(n++), source)))
            << writer.lastError().toStdString();
        const QImage package(writer.lastWrittenPath());
        // The fixtures take the size of the picture as it should be seen. Tags 5 to 8 store it as
        // 64 x 96, and the package must still be 96 x 64.
        ASSERT_EQ(package.size(), QSize(96, 64));
        EXPECT_TRUE(PackageFixtures::looksUpright(package))
            << "top left "
            << PackageFixtures::sampleQuadrant(package, Corner::TopLeft).name().toStdString()
            << ", top right "
            << PackageFixtures::sampleQuadrant(package, Corner::TopRight).name().toStdString();
        // The pixels are upright now, so nothing may turn them again.
        const int tagOfPackage =
            ExivAdapter::orientationTagOfJpegData(TestSupport::readFile(writer.lastWrittenPath()));
        // Either answer asks a viewer for no turn; a tag copied from the source would rotate
        // pixels that are already upright.
        EXPECT_TRUE(tagOfPackage == 0 || tagOfPackage == 1) << tagOfPackage;
    }
}

TEST_F(PackageWriterTest, LongerSideIsScaledTo640AndSmallPhotosKeepTheirSize)
{
    const QByteArray small = PackageFixtures::jpegWithOrientation(600, 400, std::nullopt);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QSize expected;
    };
    // The limit applies to the picture as it is shown: 4000 x 3000 with tag 6 is seen as 3000 x
    // 4000 and becomes 480 x 640. The small photo is turned by its tag but not enlarged.
    const Case cases[] = {
        {"4000 x 3000", twelveMegapixelJpeg(), {640, 480}},
        {"4000 x 3000 stored for a portrait (tag 6)",
         ExivAdapter::withOrientationTag(twelveMegapixelJpeg(), 6),
         {480, 640}},
        {"3000 x 4000", PackageFixtures::jpegWithOrientation(3000, 4000, std::nullopt), {480, 640}},
        {"600 x 400", small, {600, 400}},
        {"600 x 400 turned by tag 8", ExivAdapter::withOrientationTag(small, 8), {400, 600}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        // n goes up only in the writer call below, so source and package of one case share their
        // number.
        const QString source = photo(QStringLiteral("big%1.jpg").arg(n), c.bytes);
        PackageWriter writer;
        ASSERT_TRUE(
            writer.doProcessForUploadWithPhoto(input(QStringLiteral("S%1").arg(n++), source)));
        const QImage package(writer.lastWrittenPath());
        EXPECT_EQ(package.size(), c.expected);
    }
    // The scaled photo still shows its four quadrants where they belong.
    EXPECT_TRUE(PackageFixtures::looksUpright(QImage(dayFolder() + "/S0_140509.jpg")));
}

TEST_F(PackageWriterTest, PackageCarriesTheGuestDataAsGiven)
{
    // The camera's own comment must not survive next to (or instead of) the guest data.
    ExivAdapter::CommentOptions keep;
    keep.upright = false;
    const QString source = photo(
        QStringLiteral("a.jpg"),
        ExivAdapter::withUserComment(PackageFixtures::jpegWithOrientation(64, 48, std::nullopt),
                                     QStringLiteral("OLYMPUS DIGITAL CAMERA"), keep));
    ASSERT_FALSE(source.isEmpty());
    struct Case
    {
        const char *name;
        QVariantMap extra;
        QString fuseAction;
        QVariantMap expectedInfo; // besides the customer identifier
    };
    // The letters outside ASCII have to survive both the XML and its embedding; the identifier
    // below takes them through the file name as well.
    const QString email = QStringLiteral("zoë.müller@example.com");
    const QVariantList emails{email, QStringLiteral("b@example.org")};
    // The last case gives a number for the address and plain text for the list. Neither is
    // converted, so only the identifier is expected in the package.
    const Case cases[] = {
        {"everything",
         {{QStringLiteral("email"), email},
          {QStringLiteral("emails"), emails},
          {QStringLiteral("mobile"), QStringLiteral("+41 79 123 45 67")}},
         QStringLiteral("PrintTwice"),
         {{QStringLiteral("email"), email},
          {QStringLiteral("emails"), emails},
          {QStringLiteral("mobile"), QStringLiteral("+41 79 123 45 67")},
          {sPrefCustomFuseAction, QStringLiteral("PrintTwice")}}},
        {"only the identifier", {}, QString(), {}},
        {"values of the wrong type count as absent",
         {{QStringLiteral("email"), 42}, {QStringLiteral("emails"), QStringLiteral("a@b.c")}},
         QString(),
         {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fuse action comes from the settings and not from the hand-off. It is removed where a
        // case has none, because the value of the case before would otherwise still be stored.
        if (c.fuseAction.isEmpty()) {
            settings().removeObjectForKey(sPrefCustomFuseAction);
        } else {
            settings().setObject(c.fuseAction, sPrefCustomFuseAction);
        }
        const QString id = QStringLiteral("Gäst-%1").arg(n++);
        QVariantMap in = input(id, source);
        in.insert(c.extra);
        PackageWriter writer;
        ASSERT_TRUE(writer.doProcessForUploadWithPhoto(in));

        // The whole dictionary is compared, so anything extra fails the test: the photo's path and
        // the sending application are in the input and must not reach the package.
        QVariantMap info = c.expectedInfo;
        info.insert(sPrefCustomerIdKey, id);
        const QVariant expected(QVariantMap{{QStringLiteral("KV_norvaleInfo"), info}});
        const QVariant readBack =
            RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(writer.lastWrittenPath());
        EXPECT_EQ(readBack, expected);
        // exiftool reads the packages of quil-package (a QProcess here would leave
        // ThreadSanitizer reporting false races on the scaling thread of later packages).
        const QByteArray document = PropertyList::toXml(expected);
        // The writer also leaves the embedded document in xmlData2.dat in the documents folder,
        // and it has to be the very bytes that PropertyList gives for the dictionary.
        EXPECT_EQ(TestSupport::readFile(
                      QDir(AppPaths::documentsFolder()).filePath(QStringLiteral("xmlData2.dat"))),
                  document);
    }
}

TEST_F(PackageWriterTest, TwoPackagesInTheSameSecondAreBothKept)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    // Something that is not ours already holds the third name and must stay as it is.
    const QString foreign = dayFolder() + QStringLiteral("/C17_140509 2.jpg");
    ASSERT_TRUE(TestSupport::writeFile(foreign, "not ours"));

    QStringList written;
    // Identifier and time are the same for the three packages, so they compete for one name and
    // only the address tells them apart.
    for (const QString &email :
         {QStringLiteral("first@example.com"), QStringLiteral("second@example.com"),
          QStringLiteral("third@example.com")}) {
        QVariantMap in = input(QStringLiteral("C17"), source);
        in.insert(QStringLiteral("email"), email);
        PackageWriter writer;
        ASSERT_TRUE(writer.doProcessForUploadWithPhoto(in));
        written << writer.lastWrittenPath();
        const QVariantMap info = RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.last())
                                     .toMap()
                                     .value(QStringLiteral("KV_norvaleInfo"))
                                     .toMap();
        // Read back from each file, so a package that had overwritten an earlier one or taken over
        // its data would show.
        EXPECT_EQ(info.value(QStringLiteral("email")).toString(), email);
    }
    // The first free name wins: the plain one, then 1; 2 is taken by the foreign file, so the
    // third package gets 3.
    EXPECT_EQ(written,
              QStringList({dayFolder() + "/C17_140509.jpg", dayFolder() + "/C17_140509 1.jpg",
                           dayFolder() + "/C17_140509 3.jpg"}));
    EXPECT_EQ(TestSupport::readFile(foreign), QByteArray("not ours"));
    // Three packages and the foreign file. A temporary file left behind would make it five or
    // more.
    EXPECT_EQ(entriesOf(dayFolder()).size(), 4);
}

TEST_F(PackageWriterTest, StationDayRunsFromThreeToThree)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    struct Case
    {
        QTime time;
        QString expected;
    };
    // Before three o'clock a photo still belongs to the evening before, so 02:59:59 goes into the
    // folder of the 4th and 03:00:00 into that of the 5th. The time in the file name is the real
    // one in each case.
    const Case cases[] = {
        {QTime(2, 30, 0), QStringLiteral("2024-03-04/C17_023000.jpg")},
        {QTime(2, 59, 59), QStringLiteral("2024-03-04/C17_025959.jpg")},
        {QTime(3, 0, 0), QStringLiteral("2024-03-05/C17_030000.jpg")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        setClock(QDate(2024, 3, 5), c.time);
        EXPECT_EQ(PackageWriter::getDateString(), c.time.toString(QStringLiteral("HHmmss")));
        PackageWriter writer;
        ASSERT_TRUE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source)));
        EXPECT_EQ(writer.lastWrittenPath(), QDir(fUploadFolder).filePath(c.expected));
        EXPECT_TRUE(QFileInfo(writer.lastWrittenPath()).isFile());
        // The uploader runs as whoever it runs as: the day's folder is open to everybody.
        struct stat folder
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(writer.lastWrittenPath()).path()), &folder),
                  0);
        // The mask leaves only the permission bits. The exact 0777 means that the process's umask
        // may not narrow the folder.
        EXPECT_EQ(folder.st_mode & 0777, 0777u);
    }
}

TEST_F(PackageWriterTest, BadSourcesGiveNoAndLeaveNothing)
{
    const QByteArray good = PackageFixtures::jpegWithOrientation(256, 192, std::nullopt);
    QByteArray corrupt = good;
    // FF DA opens the scan; what lies before it are the headers, which the corrupt copy keeps.
    const qsizetype scan = good.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    const QByteArray noise = PackageFixtures::randomBytes(int(good.size() - scan - 40));
    // Noise fills the file from 20 bytes behind the marker up to 20 bytes before the end and
    // replaces as many bytes as it brings, so the size and the end marker stay the same.
    corrupt.replace(scan + 20, noise.size(), noise);

    struct Case
    {
        const char *name;
        QByteArray bytes; // written as the photo unless it is a special case below
        const char *why;  // a part of a diagnostic line
        bool missing = false;
        bool folder = false;
    };
    // Each reason comes from a different stage. The 400-megapixel PNG is refused for its claimed
    // size, while the one of 100 megapixels passes that check and fails only when Qt is asked to
    // decode it. The empty array of the last two cases is not written at all.
    const Case cases[] = {
        {"truncated JPEG", good.left(good.size() / 2), "Premature end"},
        {"corrupt JPEG", corrupt, "cannot be decoded"},
        {"a text file named .jpg", QByteArray("Dear guest, this is no photo.\n"), "not an image"},
        {"random bytes", PackageFixtures::randomBytes(5000), "not an image"},
        {"empty file", QByteArray(), "not an image"},
        {"JPEG header claiming 65000 x 65000", withClaimedJpegSize(good, 65000, 65000),
         "megapixels"},
        {"PNG header claiming 20000 x 20000", pngClaiming(20000, 20000), "megapixels"},
        {"progressive JPEG with 896 scans", PackageFixtures::progressiveJpegWithScans(63), "scans"},
        {"flat progressive JPEG of 16000 x 15500, 1.4 GB of coefficients",
         PackageFixtures::flatGreyJpeg(16000, 15500, {{1, 1}, {1, 1}, {1, 1}},
                                       PackageFixtures::ScanLayout::Progressive),
         "needs 1420 MiB for its coefficients"},
        {"PNG of 100 megapixels, more than Qt may allocate", pngClaiming(10000, 10000),
         "cannot be decoded"},
        {"missing file", {}, "MISSING item for srcImagePath", true},
        {"a folder instead of a photo", {}, "not a regular file", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand instead of with photo(), because one case needs the path to stay absent
        // and another needs a folder there.
        const QString path = fDir.filePath(QStringLiteral("bad/%1.jpg").arg(n++));
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (!c.missing) {
            ASSERT_TRUE(TestSupport::writeFile(path, c.bytes));
        }
        DiagnosticCapture capture;
        PackageWriter writer;
        EXPECT_FALSE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("B1"), path)));
        EXPECT_TRUE(capture.contains(QLatin1String(c.why)))
            << capture.lines().join('\n').toStdString();
        // A photo there but refused is final: trying again cannot help.
        EXPECT_EQ(writer.lastFailure(),
                  c.missing ? PackageWriter::Failure::Input : PackageWriter::Failure::Content);
        EXPECT_TRUE(writer.lastWrittenPath().isEmpty());
        EXPECT_EQ(entriesOf(dayFolder()), QStringList());
    }
}

// A hand-off may name anything. Whatever is not a regular file within the photo size limit is
// refused unread, with its reason, by every reader of the photo (the writer, the preparation,
// the EXIF read, the decoder), and none of them waits on a FIFO; at the limit a photo is read as
// any other.
TEST_F(PackageWriterTest, APathThatIsNoRegularFileWithinTheSizeLimitIsRefusedUnread)
{
    // Lowers the accepted photo size to a small value that the fixtures can reach. It has to stay
    // in scope to the end of the test, since the photo at the limit is made to the same constant.
    const PackageFixtures::PhotoSizeLimit limit(PackageFixtures::kHostilePhotoLimit);
    QStringList fifos;
    // The call also fills fifos with the paths of the FIFOs among the cases, which the watchdog
    // below needs.
    const std::vector<PackageFixtures::HostilePhoto> cases =
        PackageFixtures::hostilePhotos(fDir.filePath(QStringLiteral("hostile")), &fifos);
    ASSERT_FALSE(cases.empty());
    // Accepts whatever comes, so that a refusal can only be the decoder's own.
    struct NoSink : JpegCodec::RowSink
    {
        bool begin(const JpegCodec::Frame &) override { return true; }
        void row(const std::uint8_t *) override {}
    };
    for (const PackageFixtures::HostilePhoto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString why = QLatin1String(c.why);
        // Made anew for each case and before the first read, since opening a FIFO without a writer
        // would otherwise hold up the test. It keeps a note of having had to step in.
        const TestSupport::FifoWatchdog watchdog(fifos);
        PackageWriter writer;
        // The four readers are given the same path one after the other. Each has to refuse it by
        // itself, because each can be called without the others.
        EXPECT_FALSE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("H1"), c.path)));
        EXPECT_TRUE(writer.lastError().contains(why)) << writer.lastError().toStdString();
        // A refusal comes back as an object that is not valid and carries its reason, so the
        // pointer is used without a null check.
        const std::shared_ptr<const PreparedPhoto> prepared = PreparedPhoto::prepare(c.path);
        EXPECT_FALSE(prepared->isValid());
        EXPECT_TRUE(prepared->error().contains(why)) << prepared->error().toStdString();
        {
            DiagnosticCapture capture;
            // This reader has no error text to return: it answers 0 and says why in a diagnostic
            // line, hence the capture around it.
            EXPECT_EQ(getImageRotation(c.path), 0);
            EXPECT_TRUE(capture.contains(why)) << capture.lines().join('\n').toStdString();
        }
        NoSink sink;
        QString error;
        EXPECT_FALSE(JpegCodec::decodeFileReduced(c.path, 640, sink, &error));
        EXPECT_TRUE(error.contains(why)) << error.toStdString();
        EXPECT_FALSE(watchdog.released()) << "a read waited on a FIFO";
        EXPECT_EQ(entriesOf(dayFolder()), QStringList());
    }

    // The file has exactly as many bytes as the limit, which shows that the limit itself is still
    // accepted.
    const QString atLimit =
        PackageFixtures::photoOfSize(fDir.filePath(QStringLiteral("hostile/at-the-limit.jpg")),
                                     PackageFixtures::kHostilePhotoLimit);
    PackageWriter writer;
    EXPECT_TRUE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("H2"), atLimit)))
        << writer.lastError().toStdString();
    EXPECT_TRUE(PackageFixtures::looksUpright(QImage(writer.lastWrittenPath())));
    EXPECT_TRUE(PreparedPhoto::prepare(atLimit)->isValid());
    // 1 is the answer for a photo that was read and needs no turn, in contrast to the 0 of a
    // refusal.
    EXPECT_EQ(getImageRotation(atLimit), 1);
}

// The uploader may look at any moment: the package must never be seen under its name while it is
// being written, only appear there whole.
TEST_F(PackageWriterTest, PackageAppearsUnderItsNameOnlyWhenWhole)
{
    const QString source = photo(QStringLiteral("a.jpg"),
                                 PackageFixtures::jpegWithOrientation(640, 480, std::nullopt));
    // The folder has to exist before it can be watched. The writer would make it itself, but then
    // its first events would be lost.
    ASSERT_TRUE(QDir().mkpath(dayFolder()));
    PackageFixtures::FolderEvents events(dayFolder());
    ASSERT_TRUE(events.isWatching());
    PackageWriter writer;
    const bool written = writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source));
    // Collected directly after the write and before any check, so the record holds just what this
    // one write caused.
    events.collect();

    ASSERT_TRUE(written) << writer.lastError().toStdString();
    EXPECT_EQ(entriesOf(dayFolder()), QStringList{QStringLiteral("C17_140509.jpg")});
    // The package arrived by one rename, the file system's no-replace one: neither a hard link
    // nor a claim of the name was made on the way.
    EXPECT_EQ(events.movedIn, QStringList{QStringLiteral("C17_140509.jpg")});
    for (const QString &name : events.created) {
        SCOPED_TRACE(name.toStdString());
        // A file made under any other name would be visible to the uploader before it was
        // complete.
        EXPECT_TRUE(AtomicFile::isTemporaryName(QFile::encodeName(name)));
    }
    // Without this check the loop below would pass on an empty list, for instance if the watch had
    // recorded nothing.
    EXPECT_FALSE(events.written.isEmpty());
    for (const QString &name : events.written) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.endsWith(QStringLiteral(".jpg")));
        // The leading dot hides the unfinished file from an ordinary listing, and the name must
        // not end like a package either.
        EXPECT_TRUE(name.startsWith(QLatin1Char('.')));
    }
}

TEST_F(PackageWriterTest, UnwritableOrFullFolderGivesNoAndLeavesNothing)
{
    const QString source = photo(QStringLiteral("a.jpg"),
                                 PackageFixtures::jpegWithOrientation(640, 480, std::nullopt));

    {
        SCOPED_TRACE("a file in the place of the day's folder");
        // The file takes the very path of the dated folder, so making the folder fails although
        // its parent is writable.
        ASSERT_TRUE(TestSupport::writeFile(dayFolder(), "x"));
        DiagnosticCapture capture;
        PackageWriter writer;
        EXPECT_FALSE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("W1"), source)));
        // arg() replaces both places marked %1 with the same path.
        EXPECT_TRUE(capture.contains(QStringLiteral("cannot make the folder %1: [%1] exists and is "
                                                    "not a folder")
                                         .arg(dayFolder())))
            << capture.lines().join('\n').toStdString();
        // Cleared away because the next blocks need a real folder under this name.
        ASSERT_TRUE(QFile::remove(dayFolder()));
    }

    // Root is not held by permission bits and would write into the folder regardless, so the block
    // is skipped for it.
    if (::geteuid() != 0) {
        SCOPED_TRACE("a read-only dated folder");
        ASSERT_TRUE(QDir().mkpath(dayFolder()));
        QFile::setPermissions(dayFolder(), QFile::ReadOwner | QFile::ExeOwner);
        PackageWriter writer;
        EXPECT_FALSE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("W2"), source)));
        EXPECT_EQ(entriesOf(dayFolder()), QStringList());
        // Given back so that the next block can write here and the temporary folder can be deleted
        // at the end.
        QFile::setPermissions(dayFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    {
        SCOPED_TRACE("the disk fills up while the package is written");
        ASSERT_TRUE(QDir().mkpath(dayFolder()));
        struct rlimit saved
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // The signal that comes with a write past the limit would end the process. Once it is
        // ignored, the write fails with an error instead, much as it does on a full disk.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        // Only the soft limit is lowered; the hard one stays, so the old value can be set again
        // afterwards.
        tight.rlim_cur = 4096; // the 640 x 480 package is larger than this
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        DiagnosticCapture capture;
        PackageWriter writer;
        // The result is kept until the limit is lifted, because the limit holds for each file the
        // process writes and not just for the package.
        const bool written =
            writer.doProcessForUploadWithPhoto(input(QStringLiteral("W3"), source));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_FALSE(written);
        EXPECT_TRUE(capture.contains(QStringLiteral("cannot write")));
        EXPECT_EQ(entriesOf(dayFolder()), QStringList());
    }
}

// The writer makes the day's folder, never the for-web-upload folder: when a share holding it
// drops, its mount point stays behind as an empty local folder, and a package written there
// would never reach the uploader.
TEST_F(PackageWriterTest, OnlyTheDaysFolderIsMadeNeverTheForWebUploadFolder)
{
    const QString source = photo(QStringLiteral("a.jpg"),
                                 PackageFixtures::jpegWithOrientation(640, 480, std::nullopt));
    // Stands for the mount point once the share is gone: the folder exists and can be written to,
    // but ForWebUpload is not in it.
    const QString mountPoint = fDir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QString onTheShare = mountPoint + QStringLiteral("/ForWebUpload");
    const QString file = fDir.filePath(QStringLiteral("a-file"));
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    struct Case
    {
        const char *name;
        QString folder; // the for-web-upload folder set
        bool written;
    };
    const Case cases[] = {
        {"the folder there, its day's folder not yet", fUploadFolder, true},
        {"the share's mount point left bare", onTheShare, false},
        {"its parent gone as well", fDir.filePath(QStringLiteral("gone/ForWebUpload")), false},
        {"a file in its place", file, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the first case wrote, so each case starts without a dated folder.
        QDir(dayFolder()).removeRecursively();
        settings().setObject(c.folder, sPrefForWebUploadFolder);
        const QString id = QStringLiteral("F%1").arg(n++);
        PackageWriter writer;
        EXPECT_EQ(writer.doProcessForUploadWithPhoto(input(id, source)), c.written)
            << writer.lastError().toStdString();
        if (c.written) {
            EXPECT_EQ(entriesOf(dayFolder()), QStringList{id + QStringLiteral("_140509.jpg")});
            continue;
        }
        // The three refusals read alike, whether the folder, its parent or the right kind of entry
        // is lacking, and the message names the folder that was set.
        EXPECT_EQ(writer.lastError(),
                  QStringLiteral("the for-web-upload folder %1 is not there").arg(c.folder));
        // A failure that may pass: its plan is kept for a later write.
        ASSERT_TRUE(writer.lastPlan().has_value());
        // The full path is settled before the write is tried, so a later attempt can still use the
        // day, identifier and time of the first.
        EXPECT_EQ(writer.lastPlan()->packagePath,
                  QStringLiteral("%1/%2/%3_140509.jpg").arg(c.folder, kDay, id));
        // Both conditions are needed: in the last case something does exist under the path, but it
        // is a file and must not have become a folder.
        EXPECT_FALSE(QFileInfo::exists(c.folder) && QFileInfo(c.folder).isDir());
    }
    // Nothing may have been made on the way either: the mount point is still empty, the absent
    // parent is still absent, and the file keeps its content.
    EXPECT_EQ(entriesOf(mountPoint), QStringList());
    EXPECT_FALSE(QFileInfo::exists(fDir.filePath(QStringLiteral("gone"))));
    EXPECT_EQ(TestSupport::readFile(file), "x");
}

// A disk that fills up during the write and a folder that cannot be written: the writer says NO
// with the reason in a diagnostic line, the package already there under the name stays as it
// was, and nothing else is left in the folder, half written or temporary.
TEST_F(PackageWriterTest, FullDiskOrReadOnlyFolderGivesNoAndKeepsThePackageThere)
{
    // A file that was replaced by an identical copy has the same bytes but another inode. A path
    // that cannot be read gives 0.
    const auto inodeOf = [](const QString &path) {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const QString source = photo(QStringLiteral("a.jpg"),
                                 PackageFixtures::jpegWithOrientation(640, 480, std::nullopt));
    enum class Fault { FullDisk, ReadOnlyFolder };
    struct Case
    {
        const char *name;
        Fault fault;
        QString reason;
    };
    const Case cases[] = {
        {"the disk fills up", Fault::FullDisk,
         QStringLiteral("cannot write %1/C17_140509.jpg: File too large")},
        {"the day's folder is read-only", Fault::ReadOnlyFolder,
         QStringLiteral("cannot create a file in %1: Permission denied")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty place, so that the first package gets the plain name C17_140509.jpg
        // and not a numbered one.
        QDir(dayFolder()).removeRecursively();
        PackageWriter first;
        ASSERT_TRUE(first.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source)));
        const QString there = first.lastWrittenPath();
        const QByteArray before = TestSupport::readFile(there);
        const ino_t beforeInode = inodeOf(there);

        DiagnosticCapture capture;
        PackageWriter writer;
        // Starts as true, so the test also fails if the call below is never reached.
        bool written = true;
        if (c.fault == Fault::FullDisk) {
            // The limit ends with this block; the files read and compared further down are not
            // subject to it.
            TestSupport::FileSizeLimit limit(4096); // the 640 x 480 package is larger than this
            written = writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source));
        } else {
            // The folder belongs to another user (the uploader's, say): the writer cannot open
            // it up either.
            const auto readable =
                QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
            // QTemporaryDir makes its folder for the owner alone. Others are let through it here,
            // so that only the dated folder can be what stops the write.
            ASSERT_TRUE(QFile::setPermissions(fDir.path(), readable | QFile::WriteOwner));
            ASSERT_TRUE(QFile::setPermissions(dayFolder(), readable));
            // The write must run under ordinary permission checks, since a process with root's
            // rights would ignore the folder's mode.
            TestSupport::withOrdinaryFileAccess([&] {
                written = writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source));
            });
            // Writable again, or the folder could not be removed when the test ends.
            QFile::setPermissions(dayFolder(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        EXPECT_FALSE(written);
        const QString reason = c.reason.arg(dayFolder());
        // The message names the package by its plain name even though that name is taken: the
        // write fails while the temporary file is filled, before a free number matters.
        EXPECT_EQ(writer.lastError(), reason);
        EXPECT_TRUE(capture.contains(reason)) << capture.lines().join('\n').toStdString();
        EXPECT_EQ(TestSupport::readFile(there), before);
        // Same bytes and same inode together show that the earlier package was neither rewritten
        // nor replaced.
        EXPECT_EQ(inodeOf(there), beforeInode);
        EXPECT_EQ(entriesOf(dayFolder()), QStringList{QFileInfo(there).fileName()});
    }
}

// A write killed on the way (by the file-size limit, a crash) leaves its temporary file behind.
// The next write into that folder removes those no write holds any more, and those older than a
// minute whatever their lock; one a write in progress holds stays, and nothing that is not the
// writer's own is touched.
TEST_F(PackageWriterTest, NextWriteRemovesTemporaryFilesOfWritesThatNeverEnded)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    // Files here look just like abandoned ones but lie outside the folder being written to, so
    // they must stay.
    const QString yesterday = dayFolder(QStringLiteral("2024-03-04"));
    ASSERT_TRUE(QDir().mkpath(dayFolder()));
    ASSERT_TRUE(QDir().mkpath(yesterday));
    // HeldFile: a file whose write is still at work, holding its lock.
    enum class Kind { File, HeldFile, Folder, Link };
    struct Case
    {
        const char *name;
        QString path;
        int ageSeconds;
        bool removed;
        Kind kind = Kind::File;
    };
    // What counts as the writer's own is a leading dot, then .tmp- and six letters or digits at
    // the end, on a regular file. The cases that stay break one part of this form or are held by a
    // write less than a minute old. Held files of 30 and 90 seconds lie on either side of the
    // minute.
    const Case cases[] = {
        {"left two minutes ago", dayFolder() + "/.C17_140300.jpg.tmp-Ab3xZ9", 120, true},
        {"left 61 seconds ago", dayFolder() + "/.C17_140408.jpg.tmp-q1W2e3", 61, true},
        {"a long name cut short", dayFolder() + "/.LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL.tmp-000000", 600,
         true},
        {"written to 30 seconds ago, by a write in progress",
         dayFolder() + "/.C17_140439.jpg.tmp-Zz9Yy8", 30, false, Kind::HeldFile},
        {"just made by a write in progress", dayFolder() + "/.C18_140509.jpg.tmp-aaaaaa", 0, false,
         Kind::HeldFile},
        {"just made by a write that was killed", dayFolder() + "/.C18_140508.jpg.tmp-bbbbbb", 0,
         true},
        {"held, but older than a minute", dayFolder() + "/.C18_140301.jpg.tmp-cccccc", 90, true,
         Kind::HeldFile},
        {"not hidden, so not the writer's", dayFolder() + "/C17_140300.jpg.tmp-Ab3xZ9", 600, false},
        {"another hidden file", dayFolder() + "/.notes.txt", 600, false},
        {"five random characters", dayFolder() + "/.C17_140300.jpg.tmp-Ab3xZ", 600, false},
        {"a random character that mkstemp never uses", dayFolder() + "/.C17.jpg.tmp-Ab3x_9", 600,
         false},
        {"a folder of that form", dayFolder() + "/.C17_140300.jpg.tmp-F0lder", 600, false,
         Kind::Folder},
        {"a link of that form", dayFolder() + "/.C17_140300.jpg.tmp-L1nk00", 600, false,
         Kind::Link},
        {"in another day's folder", yesterday + "/.C17_140300.jpg.tmp-Ab3xZ9", 600, false},
    };
    const QString linkTarget = fDir.filePath(QStringLiteral("target.jpg"));
    ASSERT_TRUE(TestSupport::writeFile(linkTarget, "kept"));
    // Keeps the files open until the test ends, because closing one gives up its lock. The
    // pointers are needed since a QFile can be neither copied nor moved.
    std::vector<std::unique_ptr<QFile>> held;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.kind) {
        case Kind::File:
            ASSERT_TRUE(TestSupport::writeFile(c.path, "half a package"));
            break;
        case Kind::HeldFile:
            ASSERT_TRUE(TestSupport::writeFile(c.path, "half a package"));
            held.push_back(std::make_unique<QFile>(c.path));
            ASSERT_TRUE(held.back()->open(QIODevice::ReadWrite));
            // A flock belongs to the open file and not to the process, so the writer meets it as a
            // foreign lock although it runs in the same process.
            ASSERT_EQ(::flock(held.back()->handle(), LOCK_EX), 0);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(c.path));
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(linkTarget, c.path));
            break;
        }
        // The age is set last, since writing the file sets its time to now. It is counted back
        // from the real time and not from the fixed clock, which stands in 2024 while the file
        // system stamps files with today.
        const struct timespec now = {std::time(nullptr) - c.ageSeconds, 0};
        const struct timespec times[2] = {now, now};
        // The flag dates the link itself; without it the time would go to the file it points to.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(c.path).constData(), times,
                              AT_SYMLINK_NOFOLLOW),
                  0);
    }

    DiagnosticCapture capture;
    PackageWriter writer;
    ASSERT_TRUE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source)))
        << writer.lastError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dayFolder() + "/C17_140509.jpg"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // exists() follows a link to its target, so isSymLink() is asked as well to see the link
        // itself.
        EXPECT_EQ(QFileInfo(c.path).exists() || QFileInfo(c.path).isSymLink(), !c.removed);
        // Each removal leaves a line with the path, and a file that stays must not be mentioned as
        // removed.
        EXPECT_EQ(capture.contains(QStringLiteral("removed %1,").arg(c.path)), c.removed)
            << capture.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(linkTarget));
}

// A station on another machine sharing the folder sees none of this one's locks, so it may take a
// temporary file in the middle of its write for one a killed write left, and remove it. The
// writer then writes its package again rather than give up.
TEST_F(PackageWriterTest, ATemporaryRemovedBeforeItIsInPlaceIsWrittenAgain)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    ASSERT_TRUE(QDir().mkpath(dayFolder()));
    // The replacement is handed over as a plain function, so the lambda cannot capture anything; a
    // static variable is within its reach without that.
    static int renames;
    // A static keeps its value between runs, so it is set back for a test that is repeated in one
    // process.
    renames = 0;
    const auto removedByAnotherMachine = [](int oldDirFd, const char *oldPath, int newDirFd,
                                            const char *newPath, unsigned int flags) {
        // Only the first rename finds its temporary file deleted and fails. The second goes
        // through untouched, which is why two calls are expected.
        if (renames++ == 0)
            ::unlinkat(oldDirFd, oldPath, 0);
        return ::renameat2(oldDirFd, oldPath, newDirFd, newPath, flags);
    };
    AtomicFile::setRenameAt2ForTesting(removedByAnotherMachine);
    PackageWriter writer;
    const bool written = writer.doProcessForUploadWithPhoto(input(QStringLiteral("C17"), source));
    // Taken out before the first check, because a failed ASSERT leaves the test at once and the
    // replacement would stay in place for later tests.
    AtomicFile::setRenameAt2ForTesting(nullptr);

    ASSERT_TRUE(written) << writer.lastError().toStdString();
    EXPECT_EQ(renames, 2);
    EXPECT_EQ(writer.lastWrittenPath(), dayFolder() + QStringLiteral("/C17_140509.jpg"));
    EXPECT_TRUE(PackageFixtures::looksUpright(QImage(writer.lastWrittenPath())));
    EXPECT_EQ(entriesOf(dayFolder()), QStringList{QStringLiteral("C17_140509.jpg")});
}

// The name may use all the file system allows, however long the temporary name would be.
TEST_F(PackageWriterTest, LongestCustomerIdentifierStillGivesItsPackage)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    // File names may have 255 bytes on the usual Linux file systems. The ending _140509.jpg takes
    // 11 of them, which leaves 244 for the identifier.
    const QString longest(255 - int(QStringLiteral("_140509.jpg").size()), QLatin1Char('L'));
    // 121 letters of two bytes are 242, and with the ending 253 bytes from only 132 characters.
    // The limit therefore has to be counted in encoded bytes, and a temporary name, with its dot
    // and suffix, has to be cut to fit.
    const QString accented(127 - 6, QChar(0xE9)); // two bytes each in the file name
    for (const QString &id : {longest, accented}) {
        PackageWriter writer;
        ASSERT_TRUE(writer.doProcessForUploadWithPhoto(input(id, source)))
            << writer.lastError().toStdString();
        EXPECT_EQ(QFileInfo(writer.lastWrittenPath()).fileName(), id + "_140509.jpg");
    }
    EXPECT_EQ(entriesOf(dayFolder()).size(), 2);
}

TEST_F(PackageWriterTest, MissingOrUnsafeCustomerIdentifierWritesNothing)
{
    const QString source =
        photo(QStringLiteral("a.jpg"), PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    // Not given at all, empty, a number instead of text, and two with a slash, which would lead
    // the package out of its folder.
    const QVariant ids[] = {QVariant(), QVariant(QString()), QVariant(17),
                            QVariant(QStringLiteral("../../etc/C17")),
                            QVariant(QStringLiteral("C/17"))};
    for (const QVariant &id : ids) {
        SCOPED_TRACE(id.toString().toStdString());
        QVariantMap in = input(QString(), source);
        in.insert(sPrefCustomerIdKey, id);
        // The invalid value stands for a hand-off without the key, which is not the same as a key
        // with an empty value.
        if (!id.isValid()) {
            in.remove(sPrefCustomerIdKey);
        }
        DiagnosticCapture capture;
        PackageWriter writer;
        EXPECT_FALSE(writer.doProcessForUploadWithPhoto(in));
        EXPECT_TRUE(capture.contains(QStringLiteral(
            "Inside PackageWriter => doProcessForUploadWithPhoto:...NO CustomerID????")));
        // The identifier is checked before anything is made, so not even the dated folder appears.
        // A photo that is not given is noticed only after that folder is there.
        EXPECT_FALSE(QFileInfo::exists(dayFolder()));
    }
    EXPECT_EQ(entriesOf(fUploadFolder), QStringList());
}

TEST_F(PackageWriterTest, DefaultImageReplacesTheGuestsPhoto)
{
    const QString guestPhoto = photo(QStringLiteral("guest.jpg"),
                                     PackageFixtures::jpegWithOrientation(64, 48, std::nullopt));
    const QString prefix = fDir.filePath(QStringLiteral("prefix"));
    // Resources are now looked up below the temporary folder, so the test does not depend on an
    // installed copy.
    AppPaths::setPrefixForTesting(prefix);
    const QString resource = PackageFixtures::writeFixture(
        prefix + QStringLiteral("/share/quil-rizudezivi/DefaultEmail.png"),
        PackageFixtures::pngWithOrientation(40, 30, std::nullopt));
    ASSERT_FALSE(resource.isEmpty());
    const QString configured = photo(QStringLiteral("configured.jpg"),
                                     PackageFixtures::jpegWithOrientation(50, 20, std::nullopt));

    struct Case
    {
        const char *name;
        QString setting;
        QSize expected; // empty: no package
        const char *line;
    };
    // Guest photo, configured file and resource have different sizes, so the size of the package
    // tells which picture was used. A path that leads nowhere is looked up once more by its file
    // name among the resources, and if that fails too there is no package: the guest's photo is
    // not used in its place.
    const Case cases[] = {
        {"an existing file", configured, {50, 20}, "resized file to 640 and wrote to path"},
        {"a missing file found among the resources by name",
         QStringLiteral("/nowhere/DefaultEmail.png"),
         {40, 30},
         "resized file to 640 and wrote to path"},
        {"neither file nor resource",
         QStringLiteral("/nowhere/Gone.png"),
         {},
         "Inside PackageWriter => doProcessForUploadWithPhoto:... srcImagePath is NIL..."},
    };
    settings().setBool(true, sPrefUseDefaultImage);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings().setObject(c.setting, sPrefDefaultEmailImageName);
        DiagnosticCapture capture;
        PackageWriter writer;
        const bool written =
            writer.doProcessForUploadWithPhoto(input(QStringLiteral("D%1").arg(n++), guestPhoto));
        // A default QSize counts as empty, which marks the case in which nothing may be written.
        EXPECT_EQ(written, !c.expected.isEmpty());
        EXPECT_TRUE(capture.contains(QLatin1String(c.line)));
        if (written) {
            EXPECT_EQ(QImage(writer.lastWrittenPath()).size(), c.expected);
        }
    }
}

TEST_F(PackageWriterTest, MissingPhotoGivesNoAfterTheDatedFolderIsMade)
{
    DiagnosticCapture capture;
    PackageWriter writer;
    QVariantMap in = input(QStringLiteral("C17"), QString());
    // The key is removed altogether; an empty path would be another kind of input.
    in.remove(QStringLiteral("imageFilePath"));
    EXPECT_FALSE(writer.doProcessForUploadWithPhoto(in));
    EXPECT_TRUE(capture.contains(QStringLiteral("srcImagePath is NIL")));
    // The writer makes the dated folder first and looks for the photo afterwards, so the folder
    // remains, but with nothing in it.
    EXPECT_TRUE(QFileInfo(dayFolder()).isDir());
    EXPECT_EQ(entriesOf(dayFolder()), QStringList());
}

TEST_F(PackageWriterTest, DailyFolderPathFollowsTheSettingAndTheFlag)
{
    EXPECT_EQ(getDailyFolderPathForForWebUploadFolder(), dayFolder());
    EXPECT_EQ(getDailyFolderPathForKey(sPrefForWebUploadFolder), dayFolder());
    // With the flag off the upload folder itself is the answer, without a date.
    gDoDailySubFolder = false;
    EXPECT_EQ(getDailyFolderPathForForWebUploadFolder(), fUploadFolder);
    gDoDailySubFolder = true;

    // The tilde is passed on as it was set: this function only joins the text and the date.
    settings().setObject(QStringLiteral("~/Quil/ForWeb"), sPrefForWebUploadFolder);
    EXPECT_EQ(getDailyFolderPathForForWebUploadFolder(), QStringLiteral("~/Quil/ForWeb/") + kDay);
    // A value that is not text counts like no value, and both give a null string instead of a path
    // made of the date alone.
    settings().setObject(12, sPrefForWebUploadFolder);
    EXPECT_TRUE(getDailyFolderPathForForWebUploadFolder().isNull());
    settings().removeObjectForKey(sPrefForWebUploadFolder);
    EXPECT_TRUE(getDailyFolderPathForForWebUploadFolder().isNull());
    EXPECT_TRUE(getDailyFolderPathForKey(QStringLiteral("prefNoSuchFolder")).isNull());
}

TEST_F(PackageWriterTest, EmbedObjectsReportsWhereAndWhyItFailed)
{
    PackageWriter writer;
    const QVariantMap dict{
        {KVNorvaleInfo, QVariantMap{{sPrefCustomerIdKey, QStringLiteral("E1")}}}};
    // embedObjects takes the JPEG as bytes and not as a path, so the fixture is read back in
    // first.
    const QByteArray package = TestSupport::readFile(
        photo(QStringLiteral("e.jpg"), PackageFixtures::jpegWithOrientation(32, 32, std::nullopt)));

    QString error;
    EXPECT_FALSE(
        writer.embedObjects(dict, package, fDir.filePath("no/such/folder/E1.jpg"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot create a file in"))) << error.toStdString();
    {
        DiagnosticCapture capture;
        // A null value has no form in a property list, so the document cannot be built and the
        // call fails before it opens a file.
        const QVariantMap unserialisable{{KVNorvaleInfo, QVariantList{QVariant()}}};
        EXPECT_FALSE(writer.embedObjects(unserialisable, package, fDir.filePath("E1.jpg"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("unable to create XML data for object")));
        EXPECT_TRUE(capture.contains(
            QStringLiteral("RENVIX_XMLinEXIF: unable to create XML data for object:")))
            << capture.lines().join('\n').toStdString();
    }
    // An empty array and bytes that are no JPEG are refused as well. The check below holds for the
    // three refusals aimed at E1.jpg: none of them left a file there.
    EXPECT_FALSE(writer.embedObjects(dict, QByteArray(), fDir.filePath("E1.jpg"), &error));
    EXPECT_FALSE(writer.embedObjects(dict, "not a jpeg", fDir.filePath("E1.jpg"), &error));
    EXPECT_FALSE(QFileInfo::exists(fDir.filePath("E1.jpg")));

    // The same writer succeeds after its failures, so a refused call leaves nothing in it that
    // hinders the next.
    ASSERT_TRUE(writer.embedObjects(dict, package, fDir.filePath("E1.jpg"), &error));
    EXPECT_EQ(writer.lastWrittenPath(), fDir.filePath("E1.jpg"));
    // Here the caller's dictionary is embedded as it was given, including its outer key.
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(fDir.filePath("E1.jpg")),
              QVariant(dict));
}

} // namespace
