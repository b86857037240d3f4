/*
 * Checks how an EXIF orientation tag becomes an angle code, a full transform and an upright
 * picture, and how the tag is read back from files and from memory. The first two tests compare
 * fixed tables, and the third turns pictures held in memory, with no encoder between. The others
 * generate JPEG, PNG or damaged bytes through the fixtures, and where a path is needed they write
 * them below the isolated home first. Captured diagnostics are checked beside the returned tags,
 * because a tag of 0 alone does not show that the failure was reported.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "package/ExivAdapter.h"
#include "package/Orientation.h"

#include <optional>

using namespace PackageFixtures;

namespace {

QString fixturePath(const QString &name)
{
    return QDir(TestSupport::isolatedHome()).filePath(QStringLiteral("orientation/") + name);
}

} // namespace

TEST(Orientation, AngleCodesFollowTheTable)
{
    struct Row
    {
        std::int16_t tag;
        std::int16_t code;
    };
    // Out-of-range tags must give 0 over the whole 16-bit range. 0x0106 has the low byte 6, so a
    // conversion that looked at that byte alone would wrongly answer 0x005A.
    const Row rows[] = {{1, 0x0000},   {2, 0x2000},     {3, 0x00B4}, {4, 0x3000}, {5, 0x310E},
                        {6, 0x005A},   {7, 0x305A},     {8, 0x010E}, {0, 0x0000}, {9, 0x0000},
                        {-1, 0x0000},  {255, 0x0000},   {-8, 0},     {32767, 0},  {-32768, 0},
                        {0x0106, 0x0}, {0x2001, 0x0000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tag);
        EXPECT_EQ(convertOrientationTagAsDegrees(row.tag), row.code);
    }
    // What the writer takes from the code: the low 12 bits are the clockwise angle.
    EXPECT_EQ(convertOrientationTagAsDegrees(5) & 0x0FFF, 270);
    EXPECT_EQ(convertOrientationTagAsDegrees(7) & 0x0FFF, 90);
    // The same codes in decimal: 0x3000 is 12288, so tag 5 gives 12288 + 270 = 12558 and tag 7
    // gives 12288 + 90 = 12378.
    EXPECT_EQ(convertOrientationTagAsDegrees(5), 12558);
    EXPECT_EQ(convertOrientationTagAsDegrees(7), 12378);
}

TEST(Orientation, FullTransformKeepsTheMirrorTheAngleCodeDrops)
{
    struct Row
    {
        int tag;
        OrientationTransform transform;
    };
    // Tag 4 shows the difference from the angle code: 0x3000 has 0 in its low 12 bits, while the
    // transform must say 180 degrees and mirrored.
    const Row rows[] = {{1, {0, false}},  {2, {0, true}},   {3, {180, false}}, {4, {180, true}},
                        {5, {270, true}}, {6, {90, false}}, {7, {90, true}},   {8, {270, false}},
                        {0, {0, false}},  {9, {0, false}},  {-3, {0, false}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tag);
        EXPECT_EQ(orientationTransformForTag(row.tag), row.transform);
        EXPECT_EQ(orientationTransformForTag(row.tag).swapsAxes(), row.tag >= 5 && row.tag <= 8);
    }
}

// The stored fixture is built from the EXIF definition of each tag, so this checks the transform
// against the standard, not against itself.
TEST(Orientation, UprightImageTurnsEveryStoredOrientationUpright)
{
    // The sides differ so that a forgotten swap of width and height fails the size check. No lossy
    // encoding takes place here, so the last comparison can demand equal pixels.
    const QImage upright = asymmetricImage(48, 32);
    // Tags 0 and 9 lie just outside the valid range; their stored picture equals the upright one,
    // and uprightImage must leave it as it is.
    for (int tag = 0; tag <= 9; ++tag) {
        SCOPED_TRACE(tag);
        const QImage stored = storedImageForTag(upright, tag);
        if (tag >= 2 && tag <= 8) {
            EXPECT_FALSE(looksUpright(stored)) << "the fixture must need turning";
        }
        const QImage shown = uprightImage(stored, tag);
        EXPECT_EQ(shown.size(), upright.size());
        EXPECT_TRUE(looksUpright(shown));
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), upright);
    }
}

TEST(Orientation, ImageRotationOfGeneratedFiles)
{
    struct Row
    {
        const char *name;
        QByteArray bytes;
        // The expected result, not the tag written: the file tagged 9 expects 0.
        std::int16_t tag;
    };
    const QByteArray tagged6 = jpegWithOrientation(64, 48, 6);
    std::vector<Row> rows;
    for (int tag = 1; tag <= 8; ++tag) {
        rows.push_back({"jpeg-tagged", jpegWithOrientation(64, 48, tag), std::int16_t(tag)});
    }
    // A readable picture without a tag counts as upright and gives 1, whereas an invalid tag or
    // unreadable data gives 0.
    rows.push_back({"jpeg-without-exif", jpegWithOrientation(64, 48, std::nullopt), 1});
    rows.push_back({"jpeg-orientation-9", jpegWithOrientation(64, 48, 9), 0});
    rows.push_back({"jpeg-orientation-0", jpegWithOrientation(64, 48, 0), 0});
    rows.push_back({"png-orientation-6", pngWithOrientation(40, 30, 6), 6});
    rows.push_back({"png-orientation-3", pngWithOrientation(40, 30, 3), 3});
    rows.push_back({"png-without-exif", pngWithOrientation(40, 30, std::nullopt), 1});
    // The EXIF block sits before the pixels, so a photo cut short still tells its orientation.
    const qsizetype scanStart = tagged6.indexOf(QByteArray("\xFF\xDA", 2));
    // Without this stop, a failed search (-1) would cut the file at 39 bytes and test a broken
    // header instead of broken pixels.
    ASSERT_GT(scanStart, 0);
    rows.push_back({"truncated-in-pixels-orientation-6", tagged6.left(scanStart + 40), 6});
    rows.push_back({"truncated-inside-header", tagged6.left(40), 0});
    rows.push_back({"random-bytes", randomBytes(4096), 0});
    rows.push_back({"empty-file", QByteArray(), 0});
    rows.push_back({"text-file", QByteArray("just some notes\n"), 0});

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fixtures return empty bytes when encoding fails, which must not pass for a real
        // case; the one row meant to be empty is let through by name.
        ASSERT_TRUE(row.bytes.size() > 0 || QByteArray(row.name) == "empty-file");
        // The tag is part of the file name because eight rows share the name "jpeg-tagged". The
        // neutral suffix gives no hint of the format.
        const QString path = writeFixture(
            fixturePath(QStringLiteral("%1-%2.img").arg(QLatin1String(row.name)).arg(row.tag)),
            row.bytes);
        ASSERT_FALSE(path.isEmpty());
        // Created anew for each row, so a message from an earlier row cannot satisfy the checks.
        DiagnosticCapture capture;
        EXPECT_EQ(getImageRotation(path), row.tag);
        EXPECT_TRUE(capture.contains(QStringLiteral("getImageRotation...")));
        EXPECT_TRUE(capture.contains(
            QStringLiteral("getImageRotation Done with Orientation=[%1]...").arg(row.tag)));
        const std::int16_t code = convertOrientationTagAsDegrees(getImageRotation(path));
        EXPECT_EQ(code, convertOrientationTagAsDegrees(row.tag));
    }
}

TEST(Orientation, ImageRotationOfMissingFileAndHomeRelativePath)
{
    {
        DiagnosticCapture capture;
        EXPECT_EQ(getImageRotation(fixturePath(QStringLiteral("no-such-photo.jpg"))), 0);
        EXPECT_TRUE(capture.contains(QStringLiteral("getImageRotation Done with Orientation=[0]")));
        EXPECT_TRUE(capture.contains(QStringLiteral("no-such-photo.jpg")));
    }
    // Written through the real home path and read back through "~", so the answer 8 shows that the
    // tilde was expanded; a file not found would give 0.
    ASSERT_FALSE(writeFixture(QDir::home().filePath(QStringLiteral("Pictures/tilde-8.jpg")),
                              jpegWithOrientation(32, 24, 8))
                     .isEmpty());
    EXPECT_EQ(getImageRotation(QStringLiteral("~/Pictures/tilde-8.jpg")), 8);
    EXPECT_EQ(getImageRotation(QString()), 0);
}

TEST(Orientation, AdapterReadsTagsFromMemoryAndFiles)
{
    for (int tag = 1; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        const QByteArray jpeg = jpegWithOrientation(32, 24, tag);
        // Two routes to the same tag: here it comes with the fixture, below it is added to a JPEG
        // that had none, and those bytes are then also read from a file.
        EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(jpeg), tag);
        const QByteArray tagged =
            ExivAdapter::withOrientationTag(jpegWithOrientation(32, 24, std::nullopt), tag);
        ASSERT_FALSE(tagged.isEmpty());
        EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(tagged), tag);
        const QString path =
            writeFixture(fixturePath(QStringLiteral("adapter-%1.jpg").arg(tag)), tagged);
        EXPECT_EQ(getImageRotation(path), tag);
    }
    // The adapter's own "no usable tag" is 0: absent, out of range, unreadable.
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(jpegWithOrientation(32, 24, std::nullopt)), 0);
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(jpegWithOrientation(32, 24, 9)), 0);
    // Covers both unreadable inputs together, so the final check asks for at least one message
    // from the pair, not one from each.
    DiagnosticCapture capture;
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(randomBytes(100)), 0);
    EXPECT_EQ(ExivAdapter::orientationTagOfJpegData(QByteArray()), 0);
    EXPECT_FALSE(capture.lines().isEmpty());
}
