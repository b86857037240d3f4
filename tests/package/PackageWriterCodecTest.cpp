// The JPEG codec and the resampler under the package writer: reduced decoding, refusals of bad
// streams, the fitted size, Lanczos-3 and the EXIF orientation transform.

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "PackageFixtures.h"
#include "package/JpegCodec.h"
#include "package/Resample.h"

namespace {

// The pointer aims into the array's own buffer, so the array must outlive the decode call and stay
// unmodified until it returns. The tests keep each stream in a named variable or in their case
// table for this reason.
const std::uint8_t *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const std::uint8_t *>(data.constData());
}

std::size_t sizeOf(const QByteArray &data)
{
    return static_cast<std::size_t>(data.size());
}

// A picture with detail on both axes, so a wrong filter or a shifted sample shows.
RgbImage gradientImage(int width, int height)
{
    // The three channels carry different detail: red rises along x, green along y, and blue
    // alternates from pixel to pixel.
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.row(y);
        for (int x = 0; x < width; ++x) {
            // The last column lands exactly on 255 because x equals width - 1 there; with a width
            // of 256, x = 100 gives 100. The max(1, ...) keeps a picture one pixel wide from
            // dividing by zero.
            row[3 * x] = static_cast<std::uint8_t>(255 * x / std::max(1, width - 1));
            row[3 * x + 1] = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
            // Neighbours differ by 160 in blue, the finest pattern a pixel grid can hold.
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) % 2 ? 200 : 40);
        }
    }
    return image;
}

RgbImage fromQImage(const QImage &source)
{
    // Conversion comes first so that each scan line holds packed red, green, blue bytes, whatever
    // format the source had. Rows are then copied one at a time because QImage pads its lines to
    // four bytes: a row 50 pixels wide has 150 bytes of colour in a line of 152.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    RgbImage image(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(image.row(y), rgb.constScanLine(y), image.stride());
    }
    return image;
}

// The result owns its pixels, so it stays valid after the source picture is gone. The copy goes
// line by line because of QImage's padding.
QImage toQImage(const RgbImage &image)
{
    QImage result(image.width, image.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(result.scanLine(y), image.row(y), image.stride());
    }
    return result;
}

// Offset of the first marker of the given code after the start of image, or -1.
qsizetype markerOffset(const QByteArray &jpeg, std::uint8_t code)
{
    // The search starts behind the two-byte start of image, and the i + 1 bound means an array
    // shorter than four bytes gives -1. It compares raw byte pairs instead of walking segments, so
    // no segment ahead of the wanted marker may contain the same pair in its payload.
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i) {
        if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF &&
            static_cast<std::uint8_t>(jpeg[i + 1]) == code) {
            return i;
        }
    }
    return -1;
}

// The JPEG with its frame header claiming width x height.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    // 0xC0 marks a baseline frame header. A progressive stream has another marker and gives an
    // empty array here, which callers must check for.
    const qsizetype sof = markerOffset(jpeg, 0xC0);
    if (sof < 0) {
        return {};
    }
    // Behind the two marker bytes come a two-byte length and one byte of precision, so the height
    // starts at offset 5 and the width at offset 7, both with the high byte first. 65000 is 0xFDE8
    // and is stored as FD E8. The scan data stays as it was, so only the claim changes.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// A picture of pseudo-random pixels: it compresses badly, so a small picture makes a large file.
RgbImage noiseImage(int width, int height, quint32 seed = 11)
{
    // Three bytes per pixel are drawn, which is what the copy below takes out of the array. The
    // fixed default seed makes the same picture on each run.
    const QByteArray bytes = PackageFixtures::randomBytes(width * height * 3, seed);
    RgbImage image(width, height);
    std::memcpy(image.pixels.data(), bytes.constData(), image.pixels.size());
    return image;
}

// The JPEG with count comment segments of the largest size right after the start of image, so
// the decoder has to skip over them.
QByteArray withLongComments(const QByteArray &jpeg, int count)
{
    // FF FE opens a comment segment and FF FF is its length, which counts its own two bytes but
    // not the marker. The payload is therefore 65533 bytes and the whole segment 65537, so twelve
    // of them add 786444 bytes.
    QByteArray segment("\xFF\xFE\xFF\xFF", 4);
    segment += QByteArray(0xFFFF - 2, 'c');
    // The first two bytes are the start of image, which has to stay in front of the comments.
    QByteArray result = jpeg.left(2);
    for (int i = 0; i < count; ++i) {
        result += segment;
    }
    return result + jpeg.mid(2);
}

// Collects what the file decoder streams, so that it can be compared with a decode from memory.
// The decoder announces the size through begin and then hands over rows from top to bottom; if
// begin is never called, the picture stays null, and a test can tell from this that a stream was
// refused early.
class CollectingSink : public JpegCodec::RowSink
{
public:
    bool begin(const JpegCodec::Frame &frame) override
    {
        // The frame's width and height are the reduced ones, so the picture matches the rows that
        // follow and not the size in the file's header.
        image = RgbImage(frame.width, frame.height);
        return true;
    }
    void row(const std::uint8_t *rgb) override
    {
        // A row beyond the announced height is dropped instead of being copied past the end of the
        // picture, and the counter stops at the height as well.
        if (rows < image.height) {
            std::memcpy(image.row(rows++), rgb, image.stride());
        }
    }
    RgbImage image;
    int rows = 0;
};

// The loop is bounded by the first picture alone, so the second must have at least as many bytes.
// Two empty pictures differ by 0.
int maxChannelDifference(const RgbImage &a, const RgbImage &b)
{
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
    return worst;
}

} // namespace

TEST(PackageWriterCodecTest, FitsTheLongerSideWithinTheMaximumAndNeverEnlarges)
{
    struct Case
    {
        const char *name;
        int width, height, max;
        PixelSize expected;
    };
    // The longer side becomes the maximum and the shorter one follows in proportion, rounded to
    // the nearest pixel: 4000 * 640 / 6000 is 426.67 and gives 427. The strip's 3 * 640 / 10000 is
    // 0.19, which is held at one pixel. A maximum or a side of zero gives an empty size.
    const Case cases[] = {
        {"landscape 12 MP", 4000, 3000, 640, {640, 480}},
        {"portrait 12 MP", 3000, 4000, 640, {480, 640}},
        {"smaller than the maximum keeps its size", 600, 400, 640, {600, 400}},
        {"exactly the maximum", 640, 200, 640, {640, 200}},
        {"24 MP rounds the shorter side", 6000, 4000, 640, {640, 427}},
        {"a thin strip keeps one pixel", 10000, 3, 640, {640, 1}},
        {"no maximum", 100, 100, 0, {}},
        {"no picture", 0, 100, 640, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Resample::fitWithin(c.width, c.height, c.max), c.expected);
    }
}

TEST(PackageWriterCodecTest, DecodesAtTheStrongestReductionThatKeepsTwiceTheTarget)
{
    // minLonger is what the longer side must still have after the reduction; reaching it exactly
    // is enough, as 1024 at 2/8 gives 256. Zero asks for no reduction. The 1280 in the cases is
    // twice the 640 of a package.
    struct Case
    {
        const char *name;
        int width, height, minLonger;
        int decodedWidth, decodedHeight;
    };
    // libjpeg-turbo reduces in eighths: 2000 px at 6/8 is 1500 >= 1280, at 5/8 only 1250.
    const Case cases[] = {
        {"2000 x 1000 to at least 1280", 2000, 1000, 1280, 1500, 750},
        {"portrait 1000 x 2000", 1000, 2000, 1280, 750, 1500},
        {"1024 x 512 to at least 256: 2/8", 1024, 512, 256, 256, 128},
        {"no larger than the target: full size", 600, 400, 1280, 600, 400},
        {"no target: full size", 300, 200, 0, 300, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg = JpegCodec::encode(gradientImage(c.width, c.height), 90,
                                                  JpegCodec::Chroma::Subsampled420);
        ASSERT_FALSE(jpeg.isEmpty());
        QString error;
        const auto decoded =
            JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), c.minLonger, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->image.width, c.decodedWidth);
        EXPECT_EQ(decoded->image.height, c.decodedHeight);
        // The frame keeps the size from the header next to the reduced one, so a caller can still
        // tell how large the source was.
        EXPECT_EQ(decoded->frame.fullWidth, c.width);
        EXPECT_EQ(decoded->frame.fullHeight, c.height);
    }
}

TEST(PackageWriterCodecTest, EncodesAndDecodesBackCloseToTheOriginal)
{
    const RgbImage original = fromQImage(PackageFixtures::asymmetricImage(64, 48));
    // Both chroma layouts are tried because subsampled colour takes another path through encoder
    // and decoder. JPEG loses detail, so the picture is judged by its look and not by equal
    // pixels.
    for (const auto chroma : {JpegCodec::Chroma::Full444, JpegCodec::Chroma::Subsampled420}) {
        const QByteArray jpeg = JpegCodec::encode(original, 90, chroma);
        ASSERT_FALSE(jpeg.isEmpty());
        const auto decoded = JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 0);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->image.width, 64);
        ASSERT_EQ(decoded->image.height, 48);
        EXPECT_TRUE(PackageFixtures::looksUpright(toQImage(decoded->image)));
    }
}

TEST(PackageWriterCodecTest, RefusesBadStreamsQuickly)
{
    const QByteArray good = JpegCodec::encode(gradientImage(256, 192), 90);
    ASSERT_FALSE(good.isEmpty());
    QByteArray corrupt = good;
    // 0xDA starts the scan, and the entropy-coded data follows its short header.
    const qsizetype scan = markerOffset(good, 0xDA);
    ASSERT_GT(scan, 0);
    const QByteArray noise = PackageFixtures::randomBytes(int(good.size() - scan - 40));
    // The noise begins 20 bytes behind the marker, past the 14 bytes of a three-component scan
    // header, and ends 20 bytes before the end of the file. Headers and end marker therefore stay
    // whole, the size is unchanged, and only the entropy data is broken.
    corrupt.replace(scan + 20, noise.size(), noise);
    // The same construction with fewer scans decodes, so the refusal below is the scan limit.
    const QByteArray fewScans = PackageFixtures::progressiveJpegWithScans(6);
    ASSERT_TRUE(JpegCodec::decodeReduced(bytesOf(fewScans), sizeOf(fewScans), 0));

    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *reason; // part of the error text
    };
    // An empty reason is contained in any text, so those cases ask only for a refusal with some
    // message. The second claimed size, 300 megapixels, lies not far above the 248 of the 16000 x
    // 15500 picture that a later test decodes, so it also bounds the limit from above.
    const Case cases[] = {
        {"truncated in the middle of the scan", good.left(good.size() / 2), ""},
        {"corrupt entropy data", corrupt, ""},
        {"not a JPEG at all", QByteArray("GIF89a this is not a photo"), "not a JPEG"},
        {"only the start marker", QByteArray("\xFF\xD8\xFF", 3), ""},
        {"header claims 65000 x 65000", withClaimedSize(good, 65000, 65000), "megapixels"},
        {"header claims 20000 x 15000", withClaimedSize(good, 20000, 15000), "megapixels"},
        {"progressive with 896 scans", PackageFixtures::progressiveJpegWithScans(63), "scans"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        QString error;
        const auto decoded = JpegCodec::decodeReduced(bytesOf(c.bytes), sizeOf(c.bytes), 0, &error);
        EXPECT_FALSE(decoded);
        // The error text must be filled on each refusal, since callers have nothing else to
        // report.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST(PackageWriterCodecTest, DecodesLargeFilesLikeTheSameBytesInMemory)
{
    // Larger than any read buffer, with headers to skip that straddle buffer ends too.
    const QByteArray picture = JpegCodec::encode(noiseImage(1024, 768), 98);
    const QByteArray jpeg = withLongComments(picture, 12);
    ASSERT_GT(jpeg.size(), 2 * 1024 * 1024);
    const auto inMemory = JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 300);
    ASSERT_TRUE(inMemory);
    // 3/8 of 1024 is 384, while 2/8 would be 256 and fall short of 300. This decode is the
    // reference for the streamed one below.
    ASSERT_EQ(inMemory->image.width, 384);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool decodes;
    };
    // The comments reach up to about 786 KB, so the cut at 409600 bytes falls inside the seventh
    // of them, before any frame header. The other cut takes 100 KiB off the end, where the decoder
    // is already well into the scan.
    const Case cases[] = {
        {"whole file", jpeg, true},
        {"cut inside the comments", jpeg.left(400 * 1024), false},
        {"cut in the scan after the first buffers", jpeg.left(jpeg.size() - 100 * 1024), false},
        {"empty file", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = PackageFixtures::writeFixture(dir.filePath("photo.jpg"), c.bytes);
        ASSERT_FALSE(path.isEmpty());
        CollectingSink sink;
        QString error;
        EXPECT_EQ(JpegCodec::decodeFileReduced(path, 300, sink, &error), c.decodes)
            << error.toStdString();
        if (c.decodes) {
            EXPECT_EQ(sink.rows, inMemory->image.height);
            // The rows must be equal byte for byte, so reading in portions may not change anything
            // in the result.
            EXPECT_EQ(sink.image.pixels, inMemory->image.pixels);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(PackageWriterCodecTest, LanczosKeepsFlatColourFlatAndFollowsGradients)
{
    // A flat picture comes out unchanged only if the weights for each output pixel sum to one
    // after rounding. 300 to 97 and 200 to 61 are no whole ratios, so the weights differ from
    // pixel to pixel, and 12 and 251 would show a drift near either end of the range.
    RgbImage flat(300, 200);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
        flat.pixels[i] = 12;
        flat.pixels[i + 1] = 130;
        flat.pixels[i + 2] = 251;
    }
    const RgbImage small = Resample::lanczos3(flat, 97, 61);
    ASSERT_EQ(small.width, 97);
    ASSERT_EQ(small.height, 61);
    RgbImage expected(97, 61);
    for (std::size_t i = 0; i < expected.pixels.size(); i += 3) {
        expected.pixels[i] = 12;
        expected.pixels[i + 1] = 130;
        expected.pixels[i + 2] = 251;
    }
    EXPECT_EQ(maxChannelDifference(small, expected), 0);

    // A horizontal ramp stays a ramp: the red channel rises left to right, the picture's ends
    // keep their values, and the middle lands in the middle.
    RgbImage ramp(1000, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 1000; ++x) {
            // The ramp runs from 0 at x = 0 to exactly 255 at x = 999.
            ramp.row(y)[3 * x] = static_cast<std::uint8_t>(x * 255 / 999);
        }
    }
    const RgbImage scaled = Resample::lanczos3(ramp, 100, 10);
    ASSERT_EQ(scaled.width, 100);
    for (int x = 1; x < 100; ++x) {
        // Equal neighbours are allowed, but a step down would mean ringing from the filter's
        // negative lobes.
        EXPECT_GE(scaled.row(5)[3 * x], scaled.row(5)[3 * (x - 1)]) << x;
    }
    EXPECT_LE(scaled.row(5)[0], 3);
    EXPECT_GE(scaled.row(5)[3 * 99], 252);
    // Output pixel 50 is centred on source position 504.5, where the ramp is at about 128.8. A
    // shift of one output pixel would move the value by about 2.5 and leave the tolerance.
    EXPECT_NEAR(scaled.row(5)[3 * 50], 128, 2);
}

TEST(PackageWriterCodecTest, LanczosNeverEnlarges)
{
    const RgbImage source = gradientImage(40, 30);
    // One side larger than the source is enough for a null result, and so is a side of zero. The
    // same size is accepted and returns the pixels unfiltered.
    EXPECT_TRUE(Resample::lanczos3(source, 41, 30).isNull());
    EXPECT_TRUE(Resample::lanczos3(source, 40, 31).isNull());
    EXPECT_TRUE(Resample::lanczos3(source, 0, 10).isNull());
    const RgbImage same = Resample::lanczos3(source, 40, 30);
    EXPECT_EQ(same.pixels, source.pixels);
}

TEST(PackageWriterCodecTest, OrientationShowsEveryStoredPictureUprightAndUnmirrored)
{
    // The sides differ, so a turn that forgets to swap them shows in the size as well as in the
    // pixels.
    const QImage upright = PackageFixtures::asymmetricImage(24, 16);
    for (int tag = 1; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        const RgbImage stored = fromQImage(PackageFixtures::storedImageForTag(upright, tag));
        const RgbImage shown = Resample::applyExifOrientation(stored, tag);
        ASSERT_EQ(shown.width, 24);
        ASSERT_EQ(shown.height, 16);
        // The eight transforms only move pixels, hence exact equality and no tolerance.
        EXPECT_EQ(shown.pixels, fromQImage(upright).pixels);
    }
    const RgbImage stored = fromQImage(upright);
    // Tags outside 1 to 8 have no meaning in EXIF and leave the picture as it is.
    for (int tag : {0, 9, -1}) {
        EXPECT_EQ(Resample::applyExifOrientation(stored, tag).pixels, stored.pixels);
    }
}

// Print applications store CMYK, inverted; it must decode to the colours Qt's own reader shows.
TEST(PackageWriterCodecTest, DecodesCmykJpegsAsQtShowsThem)
{
    const QByteArray jpeg = PackageFixtures::cmykJpegWithOrientation(64, 48, std::nullopt);
    ASSERT_FALSE(jpeg.isEmpty());
    const QImage qt = QImage::fromData(jpeg, "JPEG");
    ASSERT_EQ(qt.size(), QSize(64, 48));
    // Qt's own reading is checked first, so that a difference below points to the decoder and not
    // to the fixture.
    ASSERT_TRUE(PackageFixtures::looksUpright(qt));
    QString error;
    const auto decoded = JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 0, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    // The tolerance of 2 leaves room for different rounding in the two conversions from CMYK to
    // RGB.
    EXPECT_LE(maxChannelDifference(decoded->image, fromQImage(qt)), 2);
    EXPECT_TRUE(PackageFixtures::looksUpright(toQImage(decoded->image)));
}

// Each progressive scan is a pass over the whole picture, so the larger the picture, the fewer
// scans it may have: all of them together cover at most 16 passes over the largest accepted.
TEST(PackageWriterCodecTest, LargerProgressivePicturesMayHaveFewerScans)
{
    // The fixture's argument is not the number of scans: 2 gives 42, 3 gives 56 and 63 gives 896,
    // which is 14 times one more than the argument.
    const QByteArray scans42 = PackageFixtures::progressiveJpegWithScans(2);
    const QByteArray scans56 = PackageFixtures::progressiveJpegWithScans(3);
    for (const QByteArray &jpeg : {scans42, scans56}) {
        EXPECT_TRUE(JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 0));
    }
    // With at most three times its 64 pixels accepted, the 8 x 8 picture may have 48 scans.
    const std::int64_t maxPixels = 3 * 64;
    // 16 passes over 192 accepted pixels are 3072 pixel visits, and 3072 / 64 allows 48 scans. 42
    // scans fit and 56 do not, although both pass under the default limit above.
    EXPECT_TRUE(JpegCodec::decodeReduced(bytesOf(scans42), sizeOf(scans42), 0, nullptr, maxPixels));
    QString error;
    EXPECT_FALSE(JpegCodec::decodeReduced(bytesOf(scans56), sizeOf(scans56), 0, &error, maxPixels));
    EXPECT_TRUE(error.contains(QStringLiteral("8 x 8 pixels has more than 48 scans")))
        << error.toStdString();
}

namespace {

// Each pair is a component's horizontal and then vertical sampling factor. 4:2:2 halves the chroma
// only across, so its luma is {2, 1}, and 4:4:0 halves it only downwards, so its luma is {1, 2}.
const std::vector<JpegCodec::ComponentSampling> kGrey{{1, 1}};
const std::vector<JpegCodec::ComponentSampling> kGreySampled2x2{{2, 2}};
const std::vector<JpegCodec::ComponentSampling> k444{{1, 1}, {1, 1}, {1, 1}};
const std::vector<JpegCodec::ComponentSampling> k422{{2, 1}, {1, 1}, {1, 1}};
const std::vector<JpegCodec::ComponentSampling> k420{{2, 2}, {1, 1}, {1, 1}};
const std::vector<JpegCodec::ComponentSampling> k440{{1, 2}, {1, 1}, {1, 1}};
const std::vector<JpegCodec::ComponentSampling> k411{{4, 1}, {1, 1}, {1, 1}};
const std::vector<JpegCodec::ComponentSampling> kLuma4x2{{4, 2}, {1, 1}, {1, 1}};
// The largest factors are 2 x 2, so an MCU covers 16 x 16 pixels and holds 4 + 2 + 2 blocks; each
// component is padded to its own block grid.
const std::vector<JpegCodec::ComponentSampling> kMixed{{2, 2}, {2, 1}, {1, 2}};
const std::vector<JpegCodec::ComponentSampling> kCmyk{{1, 1}, {1, 1}, {1, 1}, {1, 1}};

// What libjpeg itself asks its memory manager for as coefficient arrays while it starts to
// decode, counted through a hook on the manager; -1 when it refuses the stream.
struct CoefficientCount
{
    // cinfo keeps pointers to err and, through client_data, to this whole object, so the object
    // must not move while the decompressor exists.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    // The manager's own function, saved before the hook takes its place. The hook must pass each
    // request on, or libjpeg would be left without its arrays.
    jvirt_barray_ptr (*forward)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION,
                                JDIMENSION) = nullptr;
    std::int64_t bytes = 0;
};

jvirt_barray_ptr countCoefficients(j_common_ptr cinfo, int pool, boolean preZero,
                                   JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
{
    auto *count = static_cast<CoefficientCount *>(cinfo->client_data);
    // The factors are widened to 64 bits before they are multiplied. A JBLOCK is 64 coefficients
    // of two bytes, 128 bytes in all.
    count->bytes += std::int64_t{blocksPerRow} * rows * std::int64_t{sizeof(JBLOCK)};
    return count->forward(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
}

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// turns a refused stream into an ordinary false.
[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    std::longjmp(static_cast<CoefficientCount *>(cinfo->client_data)->jump, 1);
}

// setjmp must be called in a frame that is still active when jumpOut fires, so the calls that
// parse the stream are made in here. The count belongs to the caller, which keeps its contents
// defined after a jump.
bool countWhileStarting(CoefficientCount &count, const QByteArray &jpeg)
{
    if (setjmp(count.jump) != 0) {
        return false;
    }
    jpeg_mem_src(&count.cinfo, bytesOf(jpeg), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&count.cinfo, TRUE);
    // The hook goes in after the header is read and before jpeg_start_decompress, because libjpeg
    // requests the coefficient arrays during that start.
    count.forward = count.cinfo.mem->request_virt_barray;
    count.cinfo.mem->request_virt_barray = countCoefficients;
    jpeg_start_decompress(&count.cinfo);
    return true;
}

std::int64_t libjpegCoefficientBytes(const QByteArray &jpeg)
{
    CoefficientCount count;
    // The error manager has to be in place before the decompressor is created, and client_data
    // before the stream is parsed, since both the hook and jumpOut find their count through it.
    count.cinfo.err = jpeg_std_error(&count.err);
    count.err.error_exit = jumpOut;
    jpeg_create_decompress(&count.cinfo);
    count.cinfo.client_data = &count;
    const bool started = countWhileStarting(count, jpeg);
    // This runs for a refused stream too, so its memory is released on both paths.
    jpeg_destroy_decompress(&count.cinfo);
    return started ? count.bytes : -1;
}

bool isFlat(const RgbImage &image)
{
    // An empty picture does not count as flat, or a decode without pixels would pass. Comparing
    // across channels also means that the colour must be a neutral grey.
    return !image.pixels.empty() &&
           std::all_of(image.pixels.begin(), image.pixels.end(),
                       [&](std::uint8_t v) { return v == image.pixels.front(); });
}

} // namespace

// libjpeg holds one block of 64 two-byte coefficients for every block of every component, padded
// to whole MCUs; the cases are worked out by hand from that.
TEST(PackageWriterCodecTest, CoefficientMemoryCountsWholeMcusOfEveryComponent)
{
    struct Case
    {
        const char *name;
        int width, height;
        std::vector<JpegCodec::ComponentSampling> sampling;
        std::int64_t bytes;
    };
    // 16000 / 8 is 2000 and 15500 / 8 is rounded up to 1938; 2000 * 1938 * 128 * 3 is 1488384000.
    // For 17 x 17 in 4:2:0, two MCUs of 16 pixels each way give 16 luma and twice 4 chroma blocks,
    // 24 in all.
    const Case cases[] = {
        {"4:4:4 of 16000 x 15500: 2000 x 1938 blocks, three times", 16000, 15500, k444,
         1'488'384'000},
        {"4:2:0 of 16000 x 15500: luma 2000 x 1938, chroma 1000 x 969 twice", 16000, 15500, k420,
         744'192'000},
        {"4:2:0 of 17 x 17: luma 3 x 3 blocks padded to 4 x 4, chroma 2 x 2", 17, 17, k420,
         24 * 128},
        {"4:2:2 of 33 x 9: luma 5 x 2 padded to 6 x 2, chroma 3 x 2", 33, 9, k422, 24 * 128},
        {"grey of 17 x 17: 3 x 3 blocks", 17, 17, kGrey, 9 * 128},
        {"grey sampled 2 x 2 pads to 4 x 4 blocks", 17, 17, kGreySampled2x2, 16 * 128},
        {"CMYK of 20 x 20: 3 x 3 blocks, four times", 20, 20, kCmyk, 36 * 128},
        {"the largest 4:4:4 square within 256 MiB, 6688 x 6688", 6688, 6688, k444, 268'376'064},
        {"no picture", 0, 100, k444, 0},
        {"no components", 100, 100, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JpegCodec::coefficientBufferBytes(c.width, c.height, c.sampling), c.bytes);
    }
    // 6688 pixels are 836 blocks, which leaves 59392 bytes up to 256 MiB. One block more on each
    // side goes over it.
    EXPECT_LE(JpegCodec::coefficientBufferBytes(6688, 6688, k444), JpegCodec::kMaxCoefficientBytes);
    EXPECT_GT(JpegCodec::coefficientBufferBytes(6696, 6696, k444), JpegCodec::kMaxCoefficientBytes);
}

// The count is what libjpeg really asks for, for every layout of samplings and odd sizes, and the
// decoder holds a stream to exactly that: it decodes with the limit at its count and is refused
// one byte below. Streams in one interleaved scan are never held, whatever the limit.
TEST(PackageWriterCodecTest, HeldCoefficientsAreCountedAsLibjpegAllocatesThem)
{
    using PackageFixtures::ScanLayout;
    struct Case
    {
        const char *name;
        int width, height;
        std::vector<JpegCodec::ComponentSampling> sampling;
        ScanLayout layout;
    };
    const Case cases[] = {
        {"progressive 4:4:4", 37, 29, k444, ScanLayout::Progressive},
        {"progressive 4:2:0", 37, 29, k420, ScanLayout::Progressive},
        {"progressive 4:2:0, one pixel past a block", 17, 17, k420, ScanLayout::Progressive},
        {"progressive 4:2:2", 33, 9, k422, ScanLayout::Progressive},
        {"progressive 4:4:0", 21, 35, k440, ScanLayout::Progressive},
        {"progressive 4:1:1", 70, 13, k411, ScanLayout::Progressive},
        {"progressive luma 4 x 2", 45, 31, kLuma4x2, ScanLayout::Progressive},
        {"progressive with every component sampled differently", 45, 31, kMixed,
         ScanLayout::Progressive},
        {"progressive grey", 37, 29, kGrey, ScanLayout::Progressive},
        {"progressive grey sampled 2 x 2", 17, 17, kGreySampled2x2, ScanLayout::Progressive},
        {"progressive CMYK", 20, 20, kCmyk, ScanLayout::Progressive},
        {"sequential, a scan per component, 4:2:0", 37, 29, k420, ScanLayout::ScanPerComponent},
        {"sequential, a scan per component, 4:4:4", 33, 9, k444, ScanLayout::ScanPerComponent},
        {"baseline 4:2:0", 37, 29, k420, ScanLayout::Interleaved},
        {"baseline grey", 17, 17, kGrey, ScanLayout::Interleaved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg =
            PackageFixtures::flatGreyJpeg(c.width, c.height, c.sampling, c.layout);
        ASSERT_FALSE(jpeg.isEmpty());
        // Only a picture in one interleaved scan can be output as it is read. In the other layouts
        // a block is complete only after later scans, so its coefficients have to be kept.
        const bool held = c.layout != ScanLayout::Interleaved;
        const std::int64_t count = JpegCodec::coefficientBufferBytes(c.width, c.height, c.sampling);
        ASSERT_GT(count, 0);
        EXPECT_EQ(libjpegCoefficientBytes(jpeg), held ? count : 0);

        QString error;
        // The limit is inclusive: the 17 x 17 progressive 4:2:0 picture counts 3072 bytes, decodes
        // with a limit of 3072 and is refused with 3071.
        const auto atLimit = JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 0, &error,
                                                      JpegCodec::kMaxSourcePixels, count);
        ASSERT_TRUE(atLimit) << error.toStdString();
        EXPECT_EQ(atLimit->image.width, c.width);
        EXPECT_EQ(atLimit->image.height, c.height);
        EXPECT_TRUE(isFlat(atLimit->image));

        // Cleared so that text from the first decode cannot satisfy the check below.
        error.clear();
        const std::int64_t below = held ? count - 1 : 0;
        const auto belowLimit = JpegCodec::decodeReduced(bytesOf(jpeg), sizeOf(jpeg), 0, &error,
                                                         JpegCodec::kMaxSourcePixels, below);
        EXPECT_EQ(belowLimit.has_value(), !held);
        if (held) {
            EXPECT_TRUE(error.contains(QStringLiteral("for its coefficients")))
                << error.toStdString();
        }
    }
}

// A flat progressive picture of 16000 x 15500 pixels is a 3 MB file that would take 1.4 GB to
// decode. Like the station, the decoder reads it from a file at a reduced scale; it is refused
// after its header, before the sink hears of it. The same picture in one baseline scan streams.
TEST(PackageWriterCodecTest, RefusesLargeHeldPicturesAndStreamsTheSameInOneScan)
{
    using PackageFixtures::ScanLayout;
    struct Case
    {
        const char *name;
        std::vector<JpegCodec::ComponentSampling> sampling;
        ScanLayout layout;
        const char *reason; // empty: decodes
    };
    // The sizes in the messages are rounded up to whole MiB: 1488384000 bytes are 1419.4 MiB and
    // read as 1420, and 744192000 bytes are 709.7 and read as 710.
    const Case cases[] = {
        {"progressive 4:4:4", k444, ScanLayout::Progressive,
         "the progressive JPEG of 16000 x 15500 pixels needs 1420 MiB for its coefficients while "
         "it is decoded, more than the 256 MiB accepted"},
        {"progressive 4:2:0", k420, ScanLayout::Progressive,
         "the progressive JPEG of 16000 x 15500 pixels needs 710 MiB for its coefficients"},
        {"sequential with a scan per component", k420, ScanLayout::ScanPerComponent,
         "the multi-scan JPEG of 16000 x 15500 pixels needs 710 MiB"},
        {"baseline 4:2:0", k420, ScanLayout::Interleaved, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = PackageFixtures::writeFixture(
            dir.filePath(QStringLiteral("large.jpg")),
            PackageFixtures::flatGreyJpeg(16000, 15500, c.sampling, c.layout));
        ASSERT_FALSE(path.isEmpty());
        CollectingSink sink;
        QString error;
        const bool decoded = JpegCodec::decodeFileReduced(path, 1280, sink, &error);
        if (*c.reason) {
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
            // A null picture shows that begin was never called, so the refusal came before any
            // output.
            EXPECT_TRUE(sink.image.isNull());
        } else {
            ASSERT_TRUE(decoded) << error.toStdString();
            // 1/8 of 16000 is 2000, still above the 1280 asked for, and libjpeg rounds the 1937.5
            // rows up to 1938.
            EXPECT_EQ(sink.image.width, 2000); // at 1/8
            EXPECT_EQ(sink.rows, 1938);
            EXPECT_TRUE(isFlat(sink.image));
        }
    }
}
