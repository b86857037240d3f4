/*
 * Checks that a property list, embedded in a JPEG's EXIF user comment as XML, reads back unchanged
 * and that bad values, oversized documents and damaged photos are refused. Most round trips build
 * a guest value, embed it in a small generated JPEG, then compare what the component's own
 * readers, exiftool and Exiv2 return. The component also writes three side files into the
 * documents folder, and these outlive a single embedding, so tests that look at them delete them
 * first. Failure tests start a log capture before the call under test, because the message is part
 * of what is expected.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/RENVIX_Log.h"
#include "package/ExivAdapter.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"

using namespace PackageFixtures;

namespace {

// Joins the name to the xmlinexif folder under the isolated home. It builds the path and creates
// no file, so a name such as no-such.jpg can stand for a missing input.
QString scratchPath(const QString &name)
{
    return QDir(TestSupport::isolatedHome()).filePath(QStringLiteral("xmlinexif/") + name);
}

// The JPEG quality ImageMagick estimates from the quantisation tables.
int estimatedQuality(const QString &path)
{
    QProcess identify;
    identify.start(QStringLiteral("identify"),
                   {QStringLiteral("-format"), QStringLiteral("%Q"), path});
    // A program that is not installed fails to start, which also makes waitForFinished return
    // false. The -1 can match no real quality, so a missing tool shows up as a failed comparison
    // with 90.
    if (!identify.waitForFinished(30000) || identify.exitCode() != 0) {
        return -1;
    }
    return identify.readAllStandardOutput().trimmed().toInt();
}

// Nests the guest's fields one map deep and adds a list, so a round trip covers maps, arrays and
// strings together. Some tests pass a null QString as the mobile number; it still compares equal
// after reading back as an empty string, because QString equality does not tell the two apart.
QVariant guestData(const QString &customer, const QString &email, const QString &mobile)
{
    QVariantMap info;
    info.insert(QStringLiteral("prefCustomerIdKey"), customer);
    info.insert(QStringLiteral("email"), email);
    info.insert(QStringLiteral("emails"),
                QVariantList{email, QStringLiteral("second@example.org")});
    info.insert(QStringLiteral("mobile"), mobile);
    info.insert(QStringLiteral("prefCustomFuseAction"), QStringLiteral("print"));
    return QVariantMap{{QStringLiteral("KV_norvaleInfo"), info}};
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    // Walks UTF-16 code units, not characters, and puts the low byte first: é (U+00E9) becomes E9
    // 00 and 漢 (U+6F22) becomes 22 6F. An emoji is two units, a surrogate pair, and so gives four
    // bytes.
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QString sideFile(const QString &name)
{
    return QDir(AppPaths::documentsFolder()).filePath(name);
}

// Clears what an earlier row or test left in the documents folder, so a side file found afterwards
// comes from the embedding under test. A file that is already absent makes remove return false,
// which does not matter here.
void removeSideFiles()
{
    for (const char *name : {"xmlData2.dat", "xmlDataAsString.txt", "xmlDataAsString2.txt"}) {
        QFile::remove(sideFile(QLatin1String(name)));
    }
}

// Runs the levelled logger to standard error while it lives, so its early buffer records what
// the component logs.
class LevelledLogCapture
{
public:
    LevelledLogCapture()
    {
        // The logger's state is static and shared by the whole process. Resetting before switching
        // on standard error keeps earlier tests' messages out of the buffer, and the destructor's
        // reset keeps this setting from reaching later tests.
        RENVIX_Log::resetForTesting();
        RENVIX_Log::setShouldLogToStdErr(true);
    }
    ~LevelledLogCapture() { RENVIX_Log::resetForTesting(); }
    // A copy would reset the shared logger when it died, while the original was still recording.
    LevelledLogCapture(const LevelledLogCapture &) = delete;
    LevelledLogCapture &operator=(const LevelledLogCapture &) = delete;
    bool contains(const QString &text) const
    {
        return RENVIX_Log::earlyBufferForTesting().contains(text);
    }
};

} // namespace

TEST(XmlInExif, GuestDataReadsBackIdenticallyThroughEveryReader)
{
    struct Row
    {
        const char *name;
        QVariant value;
        // Whether the whole XML document is ASCII, which decides the character code expected in
        // front of the comment.
        bool sevenBit;
    };
    // The rows climb through the encodings: plain ASCII, characters XML has to escape, then text
    // needing two, three and four bytes per character in UTF-8. The emoji also need surrogate
    // pairs once the comment is stored as UTF-16.
    const Row rows[] = {
        {"ascii",
         guestData(QStringLiteral("C17"), QStringLiteral("guest@example.com"),
                   QStringLiteral("+41 79 123 45 67")),
         true},
        {"markup-characters",
         guestData(QStringLiteral("C<18>&\"'"), QStringLiteral("a&b@x.org"), QStringLiteral("]]>")),
         true},
        {"accented",
         guestData(QStringLiteral("C19"), QStringLiteral("rené.dupré@example.fr"),
                   QStringLiteral("Zoë Éléonore")),
         false},
        {"cjk",
         guestData(QStringLiteral("漢字20"), QStringLiteral("山田@例え.jp"),
                   QStringLiteral("電話")),
         false},
        {"emoji",
         guestData(QStringLiteral("C21"), QStringLiteral("party🎉@example.com"),
                   QStringLiteral("😀 👍🏽")),
         false},
    };
    const QByteArray input = jpegWithOrientation(64, 48, std::nullopt);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        removeSideFiles();
        // The expected text for every check in this row. The outside readers and the side files
        // are compared with it exactly, while the component's own readers are compared with the
        // value it came from.
        const QByteArray document = PropertyList::toXml(row.value);
        ASSERT_FALSE(document.isEmpty());

        const QByteArray out =
            RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(row.value, input);
        ASSERT_FALSE(out.isEmpty());

        // Reads the same package from memory, from a file and through exiftool. The outside tool
        // matters because a writer and reader sharing one encoding mistake would still agree with
        // each other.
        EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegData(out), row.value);
        const QString path = writeFixture(scratchPath(QLatin1String(row.name) + ".jpg"), out);
        EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(path), row.value);
        EXPECT_EQ(exiftoolUserComment(path), document);
        // Exiv2 0.27 takes Unicode comments for UCS-2 by default, which cannot hold emoji; told
        // UTF-16 it reads every row.
        if (QByteArray(row.name) != "emoji") {
            EXPECT_EQ(ExivAdapter::userCommentAsExiv2Reads(out), QString::fromUtf8(document));
        }
        EXPECT_EQ(ExivAdapter::userCommentAsExiv2Reads(out, true), QString::fromUtf8(document));

        // The EXIF character-code header: ASCII for 7-bit documents, else UTF-16 (little-endian,
        // the byte order of the EXIF block the station writes).
        const QByteArray asciiForm = QByteArray("ASCII\0\0\0", 8) + document.left(20);
        // The lengths of 8 are given explicitly because the codes contain NUL bytes, at which a
        // plain C string would end. The document is cut after 20 bytes before decoding, which
        // works as long as it starts with ASCII; a cut inside a multi-byte character would decode
        // to a replacement character.
        const QByteArray unicodeForm =
            QByteArray("UNICODE\0", 8) + utf16le(QString::fromUtf8(document.left(20)));
        // Both forms are checked in every row, one for presence and the other for absence, so a
        // package carrying the comment in both encodings fails too.
        EXPECT_EQ(out.contains(asciiForm), row.sevenBit);
        EXPECT_EQ(out.contains(unicodeForm), !row.sevenBit);

        const QImage decoded = QImage::fromData(out, "JPEG");
        EXPECT_EQ(decoded.size(), QSize(64, 48));
        EXPECT_TRUE(looksUpright(decoded));

        EXPECT_EQ(TestSupport::readFile(sideFile(QStringLiteral("xmlData2.dat"))), document);
        EXPECT_EQ(TestSupport::readFile(sideFile(QStringLiteral("xmlDataAsString.txt"))), document);
        EXPECT_EQ(TestSupport::readFile(sideFile(QStringLiteral("xmlDataAsString2.txt"))),
                  document);
    }
}

TEST(XmlInExif, JpegWithoutExifGetsAnExifBlockAtQuality90)
{
    const QByteArray input = jpegWithOrientation(80, 60, std::nullopt);
    // Makes sure the comment found later was put there by the embedding and did not come with the
    // generated input.
    ASSERT_FALSE(ExivAdapter::userCommentOfData(input).has_value());
    const QVariant value = guestData(QStringLiteral("C1"), QStringLiteral("a@b.c"), QString());
    const QByteArray out =
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(value, input);
    ASSERT_FALSE(out.isEmpty());
    // The identifier that opens an EXIF segment is the four letters and two NULs, hence the
    // explicit length of 6.
    EXPECT_TRUE(out.contains(QByteArray("Exif\0\0", 6)));
    const QString path = writeFixture(scratchPath(QStringLiteral("quality.jpg")), out);
    EXPECT_EQ(estimatedQuality(path), 90);
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegData(out), value);
}

TEST(XmlInExif, ExistingCommentIsReplacedAndOtherExifTravels)
{
    ExivAdapter::CommentOptions keep;
    // With upright off the camera's orientation entry stays as it is, which the check for 6 below
    // confirms. The default options set it to 1, as the upright-package test shows.
    keep.upright = false;
    const QByteArray camera = ExivAdapter::withUserComment(
        jpegWithOrientation(64, 48, 6), QStringLiteral("OLYMPUS DIGITAL CAMERA"), keep);
    ASSERT_EQ(ExivAdapter::userCommentOfData(camera), QStringLiteral("OLYMPUS DIGITAL CAMERA"));
    ASSERT_EQ(ExivAdapter::orientationTagOfJpegData(camera), 6);

    const QVariant first = guestData(QStringLiteral("C1"), QStringLiteral("one@x.org"), QString());
    // The ö makes this document non-ASCII, so the second embedding has to replace an ASCII comment
    // with a UTF-16 one, not just swap text of the same form.
    const QVariant second = guestData(QStringLiteral("C2"), QStringLiteral("twö@x.org"), QString());
    const QByteArray once =
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(first, camera);
    ASSERT_FALSE(once.isEmpty());
    // The camera text is 7-bit and would be stored one byte per character, so a leftover copy
    // would be found by this plain byte search.
    EXPECT_FALSE(once.contains("OLYMPUS"));
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegData(once), first);
    // The pixels are stored as they were, so their orientation entry still applies.
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(once), 6);

    const QByteArray twice =
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(second, once);
    ASSERT_FALSE(twice.isEmpty());
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegData(twice), second);
    const QString path = writeFixture(scratchPath(QStringLiteral("replaced.jpg")), twice);
    EXPECT_EQ(exiftoolUserComment(path), PropertyList::toXml(second));
    // Counts the character codes of both kinds over the whole file. An old ASCII comment left
    // beside the new Unicode one would give 2.
    EXPECT_EQ(twice.count(QByteArray("UNICODE\0", 8)) + twice.count(QByteArray("ASCII\0\0\0", 8)),
              1);
}

TEST(XmlInExif, DocumentTooLargeForTheExifSegmentIsRefused)
{
    struct Row
    {
        const char *name;
        QString filler;
        // The limit is in stored bytes. 30000 accented characters take 60000 bytes and leave 5533
        // of 65533 for the markup, which is doubled as well; 33000 take 66000 and are over before
        // any markup is added.
        bool fits;
    };
    // Non-ASCII documents are stored as UTF-16, so they fit in half as many characters.
    const Row rows[] = {
        {"ascii-60000", QString(60000, QLatin1Char('a')), true},
        {"ascii-66000", QString(66000, QLatin1Char('a')), false},
        {"accented-30000", QString(30000, QChar(0xE9)), true},
        {"accented-33000", QString(33000, QChar(0xE9)), false},
    };
    const QByteArray input = jpegWithOrientation(64, 48, 3);
    const QString inputPath = writeFixture(scratchPath(QStringLiteral("large-input.jpg")), input);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QVariant value = QVariantMap{{QStringLiteral("note"), row.filler}};
        DiagnosticCapture capture;
        const QByteArray out =
            RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegAtPath(value, inputPath);
        // The path variant returns the new JPEG as bytes and must leave its input file alone,
        // whether the embedding succeeds or is refused.
        EXPECT_EQ(TestSupport::readFile(inputPath), input);
        if (row.fits) {
            ASSERT_FALSE(out.isEmpty());
            EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegData(out), value);
            EXPECT_FALSE(QImage::fromData(out, "JPEG").isNull());
        } else {
            EXPECT_TRUE(out.isEmpty());
            // A JPEG segment's length field has 16 bits and counts its own two bytes, so 65535 - 2
            // = 65533 bytes remain for the content. The message has to name that limit.
            EXPECT_TRUE(capture.contains(QStringLiteral("65533")));
        }
    }
}

TEST(XmlInExif, ValueThePropertyListCannotHoldGivesNoneAndNoSideFile)
{
    removeSideFiles();
    LevelledLogCapture log;
    DiagnosticCapture capture;
    // The invalid QVariant sits inside a list inside the map, so the refusal has to come from
    // walking the nested value; a look at the outer type would not find it.
    const QVariant value = QVariantMap{
        {QStringLiteral("KV_norvaleInfo"), QVariantList{QStringLiteral("a"), QVariant()}}};
    EXPECT_TRUE(RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(
                    value, jpegWithOrientation(32, 24, std::nullopt))
                    .isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("unable to create XML data for object:")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Inside RENVIX_XMLinEXIF => "
                       "jpegDataWithPropertyListObject:embeddedInExifDataForJpegData:")));
    // Once: the levelled logger has it.
    EXPECT_FALSE(capture.contains(QStringLiteral("unable to create XML data for object:")));
    // The serialisation has to fail before any side file is written. The files were removed at the
    // start, so one that exists now was made by this failed call.
    for (const char *name : {"xmlData2.dat", "xmlDataAsString.txt", "xmlDataAsString2.txt"}) {
        EXPECT_FALSE(QFile::exists(sideFile(QLatin1String(name)))) << name;
    }
}

// A failing embedding is one line, wherever the station's messages go: in the levelled log when
// that writes somewhere, else a diagnostic line; the layers above add no copy of it.
TEST(XmlInExif, AFailingEmbedLogsItsFailureOnce)
{
    const QByteArray jpeg = jpegWithOrientation(32, 24, std::nullopt);
    const QVariantMap unserialisable{{QStringLiteral("KV_norvaleInfo"), QVariantList{QVariant()}}};
    // Far more than the 64 KB an EXIF block can hold.
    const QVariantMap tooLarge{{QStringLiteral("KV_norvaleInfo"), QString(70000, u'x')}};
    const struct
    {
        const char *name;
        // True means the embedding succeeded. The writer reports that itself; the direct calls
        // return bytes, so their lambdas turn a non-empty result into true.
        std::function<bool()> embed;
        // A piece of the message that marks this failure, used to pick its lines out of everything
        // else that was logged.
        QString failure;
    } cases[] = {
        {"writer: not a property list",
         [&] {
             PackageWriter writer;
             return writer.embedObjects(unserialisable, jpeg, scratchPath("once.jpg"), nullptr);
         },
         "unable to create XML data for object"},
        {"writer: too large for the EXIF block",
         [&] {
             PackageWriter writer;
             return writer.embedObjects(tooLarge, jpeg, scratchPath("once.jpg"), nullptr);
         },
         "user comment"},
        {"embedding: not a property list",
         [&] {
             return !RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(unserialisable,
                                                                                 jpeg)
                         .isEmpty();
         },
         "unable to create XML data for object"},
        {"embedding: too large for the EXIF block",
         [&] {
             return !RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(tooLarge, jpeg)
                         .isEmpty();
         },
         "user comment"},
    };
    for (const auto &c : cases) {
        for (const bool levelled : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (levelled ? ", levelled log on" : ""));
            // Empty when the levelled log is off, so the logger is left as it was; otherwise the
            // capture starts before the embedding runs and ends with this pass of the loop.
            std::optional<LevelledLogCapture> log;
            if (levelled)
                log.emplace();
            DiagnosticCapture capture;
            EXPECT_FALSE(c.embed());
            QStringList seen = capture.lines().filter(c.failure);
            if (log) {
                const QStringList logged = RENVIX_Log::earlyBufferForTesting().split('\n');
                seen += logged.filter(c.failure);
            }
            // Adds up the matches from both destinations. 0 means the failure was lost, and 2
            // means that two layers, or both logs, reported it.
            EXPECT_EQ(seen.size(), 1) << seen.join('|').toStdString();
        }
    }
}

TEST(XmlInExif, MissingValueOrInputGivesNone)
{
    const QByteArray jpeg = jpegWithOrientation(32, 24, std::nullopt);
    const QVariant value = guestData(QStringLiteral("C1"), QStringLiteral("a@b.c"), QString());
    // Each call lacks one thing: the value, the JPEG bytes, the file, or the path itself. The
    // writing side answers with an empty array and the reading side with an invalid QVariant, so
    // callers can test for none without an error code.
    EXPECT_TRUE(
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(QVariant(), jpeg).isEmpty());
    EXPECT_TRUE(RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(value, {}).isEmpty());
    EXPECT_TRUE(RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegAtPath(
                    value, scratchPath(QStringLiteral("no-such.jpg")))
                    .isEmpty());
    EXPECT_TRUE(
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegAtPath(value, QString()).isEmpty());
    EXPECT_FALSE(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(
                     scratchPath(QStringLiteral("no-such.jpg")))
                     .isValid());
    EXPECT_FALSE(RENVIX_XMLinEXIF::propertyListObjectForJpegData({}).isValid());
}

TEST(XmlInExif, ReaderRefusesCommentsThatAreNotPropertyLists)
{
    ExivAdapter::CommentOptions keep;
    keep.upright = false;
    const QByteArray plain = jpegWithOrientation(32, 24, std::nullopt);
    struct Row
    {
        const char *name;
        QByteArray jpeg;
    };
    // Each row is a readable JPEG, so a refusal concerns the comment alone. The padded row holds a
    // valid document behind two spaces: the reader accepts a property list only when it begins at
    // the comment's first character.
    const Row rows[] = {
        {"no-comment", plain},
        {"camera-text",
         ExivAdapter::withUserComment(plain, QStringLiteral("OLYMPUS DIGITAL CAMERA"), keep)},
        {"plist-with-padding",
         ExivAdapter::withUserComment(
             plain,
             QStringLiteral("  ") + QString::fromUtf8(PropertyList::toXml(QStringLiteral("x"))),
             keep)},
        {"broken-plist", ExivAdapter::withUserComment(
                             plain, QStringLiteral("<plist version=\"1.0\"><dict><key>"), keep)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.jpeg.isEmpty());
        EXPECT_FALSE(RENVIX_XMLinEXIF::propertyListObjectForJpegData(row.jpeg).isValid());
    }
}

// Photos that arrive damaged must give none and a diagnostic line, never a crash or a package.
TEST(XmlInExif, DamagedInputsGiveNone)
{
    const QVariant value = guestData(QStringLiteral("C1"), QStringLiteral("a@b.c"), QString());
    const QByteArray good = jpegWithOrientation(64, 48, 6);
    const QByteArray packaged =
        RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(value, good);
    ASSERT_FALSE(packaged.isEmpty());
    // FF DA is the start-of-scan marker, after which the compressed pixels follow. Cutting 40
    // bytes past it keeps the headers whole and damages just the image data.
    const qsizetype scan = good.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);

    struct Row
    {
        const char *name;
        QByteArray bytes;
    };
    // The marker row claims an APP1 segment of FFFF, 65535 bytes, but only 3000 bytes follow, so a
    // parser that trusts the length would run past the end. The PNG is a sound image in the wrong
    // format, and 30 bytes end inside the JPEG's headers.
    const Row rows[] = {
        {"truncated-in-pixels", good.left(scan + 40)},
        {"truncated-in-header", good.left(30)},
        {"truncated-package", packaged.left(packaged.size() - 200)},
        {"random-bytes", randomBytes(5000)},
        {"jpeg-marker-then-random", QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + randomBytes(3000)},
        {"png-instead-of-jpeg", pngWithOrientation(32, 24, 6)},
        {"text", QByteArray("<?xml version=\"1.0\"?><plist/>")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DiagnosticCapture capture;
        EXPECT_TRUE(RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(value, row.bytes)
                        .isEmpty());
        // Checked before the path variant runs, so the line must come from the in-memory call.
        EXPECT_FALSE(capture.lines().isEmpty());
        const QString path = writeFixture(scratchPath(QLatin1String(row.name) + ".jpg"), row.bytes);
        EXPECT_TRUE(
            RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegAtPath(value, path).isEmpty());
        const QVariant back = RENVIX_XMLinEXIF::propertyListObjectForJpegData(row.bytes);
        // A package cut short in its pixels still carries its whole EXIF block.
        if (QByteArray(row.name) == "truncated-package") {
            // Reading the comment therefore must not depend on the pixels being decodable,
            // although embedding into the same bytes is refused.
            EXPECT_EQ(back, value);
        } else {
            EXPECT_FALSE(back.isValid());
        }
    }
}

TEST(XmlInExif, AdapterCommentForUprightPackages)
{
    // The writer's path: an upright re-encoded image takes the camera's EXIF, with Orientation 1,
    // and the comment, without decoding pixels again.
    const QByteArray camera = jpegWithOrientation(64, 48, 8);
    // Orientation 8 is a quarter turn, so the upright image has its sides swapped, 48 by 64
    // against the camera's 64 by 48, and carries no orientation entry of its own.
    const QByteArray upright = jpegWithOrientation(48, 64, std::nullopt);
    ExivAdapter::CommentOptions options;
    options.exifFromData = camera;
    const QString comment = QStringLiteral("<plist>漢字 😀</plist>");
    const QByteArray out = ExivAdapter::withUserComment(upright, comment, options);
    ASSERT_FALSE(out.isEmpty());
    // The camera's 8 must not travel with its other entries: viewers would turn the already
    // upright pixels a second time.
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(out), 1);
    EXPECT_EQ(ExivAdapter::userCommentOfData(out), comment);
    // Everything after the EXIF segment is the input's own encoding, byte for byte.
    const qsizetype tail = upright.indexOf(QByteArray("\xFF\xDB", 2));
    // FF DB starts the quantisation tables, which come after the application segments. Comparing
    // from there to the end shows that the pixels were not encoded again.
    ASSERT_GT(tail, 0);
    EXPECT_TRUE(out.endsWith(upright.mid(tail)));

    const QString path = writeFixture(scratchPath(QStringLiteral("upright.jpg")), out);
    EXPECT_EQ(QString::fromUtf8(exiftoolUserComment(path)), comment);

    DiagnosticCapture capture;
    // An unreadable original loses its camera entries, not the package.
    options.exifFromData = randomBytes(300);
    const QByteArray withoutCamera = ExivAdapter::withUserComment(upright, comment, options);
    EXPECT_EQ(ExivAdapter::userCommentOfData(withoutCamera), comment);
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(withoutCamera), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("reading the EXIF to carry")));
    // The image that receives the comment has to be a JPEG. Unlike an unreadable source of camera
    // entries, an unusable target gives no result at all.
    EXPECT_TRUE(ExivAdapter::withUserComment(pngWithOrientation(8, 8, 1), comment).isEmpty());
    EXPECT_TRUE(ExivAdapter::withUserComment(randomBytes(64), comment).isEmpty());
    EXPECT_GE(capture.lines().size(), 2);
}

// The largest comment that fits fills the APP1 segment to its 16-bit length limit and reads back
// whole; one character more is refused instead of being cut or left out.
TEST(XmlInExif, LargestCommentFillsTheSegmentExactly)
{
    const QByteArray jpeg = jpegWithOrientation(32, 24, std::nullopt);
    const auto accepted = [&jpeg](int length) {
        return !ExivAdapter::withUserComment(jpeg, QString(length, QLatin1Char('x'))).isEmpty();
    };
    int low = 1000;   // fits
    int high = 70000; // does not
    ASSERT_TRUE(accepted(low));
    ASSERT_FALSE(accepted(high));
    // Low is always a length that was accepted and high one that was refused, so the loop ends
    // with high = low + 1 and low as the largest that fits. It starts at (1000 + 70000) / 2 =
    // 35500; if that is accepted, the next try is 52750. About 17 tries cover the range, provided
    // that a longer comment never fits where a shorter one did not.
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (accepted(middle) ? low : high) = middle;
    }
    const QString largest(low, QLatin1Char('x'));
    const QByteArray out = ExivAdapter::withUserComment(jpeg, largest);
    ASSERT_FALSE(out.isEmpty());
    const qsizetype app1 = out.indexOf(QByteArray("\xFF\xE1", 2));
    ASSERT_GT(app1, 0);
    // The length follows the two marker bytes, high byte first: FF FE gives 65280 + 254 = 65534.
    // Without the casts, a signed char of FE would be extended to a negative number and spoil the
    // sum.
    const int segmentLength = (static_cast<unsigned char>(out[app1 + 2]) << 8) |
                              static_cast<unsigned char>(out[app1 + 3]);
    // Values are padded to even lengths, so the last character may leave one byte unused.
    EXPECT_GE(segmentLength, 65534);
    const QString path = writeFixture(scratchPath(QStringLiteral("largest.jpg")), out);
    // The comment is pure ASCII, so its Latin-1 bytes are what exiftool has to print; a comment
    // cut by even one character would differ.
    EXPECT_EQ(exiftoolUserComment(path), largest.toLatin1());
    EXPECT_FALSE(QImage::fromData(out, "JPEG").isNull());
}
