/*
 * Builds the pictures, JPEG streams and odd files that the package tests feed to the code under
 * test, and measures what comes back. Tagged photos follow one path: a four-colour upright picture
 * is rearranged into the stored layout of a tag, encoded, and then given that tag, so a correct
 * reader shows the colours in their original corners. Two further builders write JPEG markers and
 * entropy-coded bits by hand, for layouts and scan counts chosen by the caller. Helpers that can
 * fail return an empty value, which callers have to check. The two classes hold a resource for
 * their lifetime, a folder watch and a changed size limit, and give it back when destroyed.
 */
#include "PackageFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "package/ExivAdapter.h"
#include "package/PhotoFile.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <turbojpeg.h>

namespace PackageFixtures {

namespace {

// JPEG output is lossy, so colours read back from it need a tolerance. A failed write gives an
// empty array, which tagged() passes on unchanged.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

// Tests whether a tag is present, not its value: 0 is still written into the file, and only
// nullopt leaves the bytes untagged.
QByteArray tagged(const QByteArray &bytes, std::optional<int> tag)
{
    if (!tag || bytes.isEmpty()) {
        return bytes;
    }
    return ExivAdapter::withOrientationTag(bytes, *tag);
}

// Where stored pixel (x, y) of a w x h stored picture lands in the upright view, by the EXIF
// description of where row 0 and column 0 of the stored picture are shown.
QPoint displayedPosition(int tag, int x, int y, int w, int h)
{
    // w and h are the stored size, so for tags 5 to 8 the result lies in a picture h wide and w
    // high. With tag 6 and a stored 32 x 48 picture, pixel (0, 0) lands at (47, 0), the top right
    // corner of the 48 x 32 view.
    switch (tag) {
    case 2: // row 0 top, column 0 right
        return {w - 1 - x, y};
    case 3: // bottom, right
        return {w - 1 - x, h - 1 - y};
    case 4: // bottom, left
        return {x, h - 1 - y};
    case 5: // left, top
        return {y, x};
    case 6: // right, top
        return {h - 1 - y, x};
    case 7: // right, bottom
        return {h - 1 - y, w - 1 - x};
    case 8: // left, bottom
        return {y, w - 1 - x};
    default:
        return {x, y};
    }
}

// Appends a marker segment, its length included, to a stream built marker by marker.
void appendSegment(QByteArray &jpeg, std::uint8_t marker, const QByteArray &payload)
{
    jpeg += char(0xFF);
    jpeg += char(marker);
    // The length counts its own two bytes but not the marker, and goes out high byte first: a
    // 65-byte payload gives 67, written as 0x00 0x43. The payload may hold at most 65533 bytes.
    const int length = int(payload.size()) + 2;
    jpeg += char(length >> 8);
    jpeg += char(length & 0xFF);
    jpeg += payload;
}

// The tables of the streams built marker by marker: quantisation table 0 of all ones, and one
// Huffman code "0" for symbol 0 in DC and AC table 0, which codes a DC difference of 0 and an EOB.
void appendTables(QByteArray &jpeg)
{
    appendSegment(jpeg, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // Sixteen counts, one for each code length from 1 to 16 bits. Setting the first to 1 declares
    // a single one-bit code, and the byte appended after the counts is the symbol it stands for.
    QByteArray table(16, '\0');
    table[0] = 1;
    table += char(0);
    // The leading byte picks the table: the high half is 0 for DC and 1 for AC, the low half is
    // the table number.
    appendSegment(jpeg, 0xC4, QByteArray(1, '\x00') + table);
    appendSegment(jpeg, 0xC4, QByteArray(1, '\x10') + table);
}

} // namespace

// Two different corners differ by at least 180 in some channel, far more than the tolerance of 24
// in looksUpright, so one corner cannot pass for another.
QColor quadrantColour(Corner corner)
{
    switch (corner) {
    case Corner::TopLeft:
        return QColor(220, 30, 30);
    case Corner::TopRight:
        return QColor(30, 200, 40);
    case Corner::BottomLeft:
        return QColor(30, 40, 220);
    case Corner::BottomRight:
        return QColor(230, 220, 40);
    }
    return {};
}

// Four different quadrants make each turn or mirroring visible. With an odd size the middle line
// goes to the right or bottom half: width 5 gives two left columns and three right ones.
QImage asymmetricImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int midX = width / 2;
    const int midY = height / 2;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Corner corner = y < midY ? (x < midX ? Corner::TopLeft : Corner::TopRight)
                                           : (x < midX ? Corner::BottomLeft : Corner::BottomRight);
            line[x] = quadrantColour(corner).rgb();
        }
    }
    return image;
}

// Walks the stored pixels and fetches each from the place where it will be shown, so the result
// has no gaps. For tags 5 to 8 the sides are exchanged first: an upright 48 x 32 picture is stored
// as 32 x 48.
QImage storedImageForTag(const QImage &upright, int tag)
{
    // The 32-bit format lets the scan lines be read and written as QRgb values below.
    const QImage source = upright.convertToFormat(QImage::Format_RGB32);
    const bool swaps = tag >= 5 && tag <= 8;
    const int w = swaps ? source.height() : source.width();
    const int h = swaps ? source.width() : source.height();
    QImage stored(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(stored.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QPoint shown = displayedPosition(tag, x, y, w, h);
            line[x] = reinterpret_cast<const QRgb *>(source.constScanLine(shown.y()))[shown.x()];
        }
    }
    return stored;
}

// Width and height describe the upright view, so 64 x 48 with tag 6 gives a file of 48 x 64
// pixels. Without a tag the pixels are stored upright and no EXIF data is added.
QByteArray jpegWithOrientation(int width, int height, std::optional<int> tag)
{
    const QImage stored = storedImageForTag(asymmetricImage(width, height), tag.value_or(1));
    return tagged(encode(stored, "jpeg"), tag);
}

QByteArray pngWithOrientation(int width, int height, std::optional<int> tag)
{
    const QImage stored = storedImageForTag(asymmetricImage(width, height), tag.value_or(1));
    return tagged(encode(stored, "png"), tag);
}

QByteArray cmykJpegWithOrientation(int width, int height, std::optional<int> tag)
{
    const QImage stored = storedImageForTag(asymmetricImage(width, height), tag.value_or(1));
    std::vector<unsigned char> cmyk(static_cast<std::size_t>(stored.width()) * stored.height() * 4);
    unsigned char *out = cmyk.data();
    for (int y = 0; y < stored.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(stored.constScanLine(y));
        for (int x = 0; x < stored.width(); ++x, out += 4) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            // The floor of 1 avoids a division by zero for black pixels.
            const int k = std::max({r, g, b, 1});
            // Inverted CMYK, where a channel is about ink * k / 255. For the colour (220, 30, 30),
            // k is 220, the first ink is 255 and the second (7650 + 110) / 220 = 35, which leads
            // back to 35 * 220 / 255, about 30.
            out[0] = static_cast<unsigned char>((255 * r + k / 2) / k);
            out[1] = static_cast<unsigned char>((255 * g + k / 2) / k);
            out[2] = static_cast<unsigned char>((255 * b + k / 2) / k);
            out[3] = static_cast<unsigned char>(k);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. The null output pointer makes the library allocate
    // the buffer, hence tjFree below, which runs on failure too.
    const int rc = tjCompress2(handle, cmyk.data(), stored.width(), 0, stored.height(), TJPF_CMYK,
                               &jpeg, &size, TJSAMP_444, 95, TJFLAG_ACCURATEDCT);
    QByteArray bytes;
    if (rc == 0) {
        bytes = QByteArray(reinterpret_cast<const char *>(jpeg), static_cast<qsizetype>(size));
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return tagged(bytes, tag);
}

// Every coefficient is coded as zero, so the picture decodes to flat mid grey and the scan data is
// just a computed number of zero bits. This gives large dimensions or unusual sampling without
// running an encoder.
QByteArray flatGreyJpeg(int width, int height,
                        const std::vector<JpegCodec::ComponentSampling> &sampling,
                        ScanLayout layout)
{
    int hMax = 1;
    int vMax = 1;
    int blocksPerMcu = 0;
    for (const JpegCodec::ComponentSampling &c : sampling) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
        blocksPerMcu += c.h * c.v;
    }
    // Limits of the format: at most four components and ten blocks in an interleaved unit, and
    // sides that fit in 16 bits. Sampling 2x2, 1x1, 1x1 counts 4 + 1 + 1 = 6 blocks.
    if (sampling.empty() || sampling.size() > 4 || blocksPerMcu > 10 || width <= 0 || height <= 0 ||
        width > 0xFFFF || height > 0xFFFF) {
        return {};
    }
    QByteArray jpeg("\xFF\xD8", 2);
    const auto twoBytes = [](int value) {
        return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xFF));
    };
    appendTables(jpeg);
    // Sample precision of 8 bits, then the height before the width, as the frame header requires.
    QByteArray frame = QByteArray(1, '\x08') + twoBytes(height) + twoBytes(width);
    frame += char(sampling.size());
    for (std::size_t i = 0; i < sampling.size(); ++i) {
        frame += char(i + 1);
        // Both factors share one byte, so each must fit in four bits: 2x1 becomes 0x21. The zero
        // after it selects the quantisation table from appendTables.
        frame += char((sampling[i].h << 4) | sampling[i].v);
        frame += '\0';
    }
    appendSegment(jpeg, layout == ScanLayout::Progressive ? 0xC2 : 0xC0, frame);

    const auto divideUp = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
    // A scan of the given components and coefficients, each block coded in bitsPerBlock zero
    // bits: a DC difference of 0 and, where the scan has AC coefficients, an EOB.
    const auto scan = [&](const std::vector<std::size_t> &components, int ss, int se,
                          int bitsPerBlock) {
        QByteArray header(1, char(components.size()));
        for (const std::size_t i : components) {
            header += char(i + 1);
            header += '\0';
        }
        header += char(ss);
        header += char(se);
        header += '\0';
        appendSegment(jpeg, 0xDA, header);
        qint64 blocks = 0;
        // A scan of one component covers just that component's own blocks, while an interleaved
        // scan is filled up to whole units. For 17 x 17 pixels with 2x2, 1x1, 1x1 sampling, the
        // first component alone has 3 * 3 = 9 blocks, but the interleaved scan has 2 * 2 * 6 = 24.
        if (components.size() == 1) {
            const JpegCodec::ComponentSampling &c = sampling[components.front()];
            blocks =
                divideUp(qint64{width} * c.h, 8 * hMax) * divideUp(qint64{height} * c.v, 8 * vMax);
        } else {
            blocks = divideUp(width, 8 * hMax) * divideUp(height, 8 * vMax) * blocksPerMcu;
        }
        const qint64 bits = blocks * bitsPerBlock;
        // Nine blocks of 2 bits make 18 bits: two zero bytes, then 0xFF >> 2 = 0x3F for the last
        // two zeros and the padding. No byte can become 0xFF, so no stuffing is needed.
        jpeg += QByteArray(qsizetype(bits / 8), '\0');
        if (bits % 8 != 0) {
            jpeg += char(0xFF >> (bits % 8)); // padded with ones
        }
    };
    std::vector<std::size_t> all(sampling.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    switch (layout) {
    case ScanLayout::Interleaved:
        scan(all, 0, 63, 2);
        break;
    case ScanLayout::ScanPerComponent:
        for (const std::size_t i : all) {
            scan({i}, 0, 63, 2);
        }
        break;
    case ScanLayout::Progressive:
        // Progressive files may interleave the DC scan but not AC scans, so the AC coefficients
        // follow with one scan per component. Each of these scans needs a single bit per block.
        scan(all, 0, 0, 1);
        for (const std::size_t i : all) {
            scan({i}, 1, 63, 1);
        }
        break;
    }
    jpeg += QByteArray("\xFF\xD9", 2);
    return jpeg;
}

// A valid progressive 8 x 8 grey JPEG with 14 scans for the DC coefficient and 14 for each of
// the first acCoefficients AC coefficients (every successive-approximation step from bit 13 down),
// built marker by marker: 63 coefficients give 896 scans, the shape of the known attack that
// makes a decoder spend unbounded time on a small file.
QByteArray progressiveJpegWithScans(int acCoefficients)
{
    QByteArray jpeg("\xFF\xD8", 2);
    appendTables(jpeg);
    appendSegment(jpeg, 0xC2,
                  QByteArray("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9)); // SOF2 8x8 grey
    // Start and end are the same coefficient, so each scan carries just one. ah is the bit
    // position reached before and al the one sent now.
    const auto scan = [&](int ss, int ah, int al) {
        QByteArray sos("\x01\x01\x00", 3);
        sos += char(ss);
        sos += char(ss);
        sos += char((ah << 4) | al);
        appendSegment(jpeg, 0xDA, sos);
        jpeg += char(0x7F); // the one-bit code (or refinement bit) 0, padded with ones
    };
    // k = 0 is the DC coefficient, so the loop covers acCoefficients + 1 coefficients, and the
    // argument must stay within 0 to 63. The approximation byte runs 0x0D, 0xDC, 0xCB and so on
    // down to 0x10, since each refinement must continue from the bit before it.
    for (int k = 0; k <= acCoefficients; ++k) {
        scan(k, 0, 13);
        for (int al = 12; al >= 0; --al) {
            scan(k, al + 1, al);
        }
    }
    jpeg += QByteArray("\xFF\xD9", 2);
    return jpeg;
}

// Averages a square around the quadrant's centre, which evens out JPEG noise and keeps clear of
// the colour borders. In a 48 x 32 picture the top left sample is centred on (12, 8) with radius
// 2, so 25 pixels count.
QColor sampleQuadrant(const QImage &image, Corner corner)
{
    const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    const int cx = right ? image.width() * 3 / 4 : image.width() / 4;
    const int cy = bottom ? image.height() * 3 / 4 : image.height() / 4;
    const int radius = std::max(1, std::min(image.width(), image.height()) / 16);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            // In tiny pictures the square reaches past the edge; such points are left out of both
            // sum and count.
            if (!image.valid(x, y)) {
                continue;
            }
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    }
    if (n == 0) {
        return {};
    }
    return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// Judges colours in the corners but not the size, so a test that cares about dimensions has to
// compare them separately.
bool looksUpright(const QImage &image)
{
    if (image.isNull()) {
        return false;
    }
    for (const Corner corner :
         {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight}) {
        const QColor seen = sampleQuadrant(image, corner);
        const QColor want = quadrantColour(corner);
        if (std::abs(seen.red() - want.red()) > 24 || std::abs(seen.green() - want.green()) > 24 ||
            std::abs(seen.blue() - want.blue()) > 24) {
            return false;
        }
    }
    return true;
}

// A failure is recorded in the running test and also returns empty bytes, so the returned value
// alone does not tell it from an empty comment. A program that cannot be started ends here as
// well.
QByteArray exiftoolUserComment(const QString &path)
{
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
                   {QStringLiteral("-b"), QStringLiteral("-UserComment"), path});
    if (!exiftool.waitForFinished(30000) || exiftool.exitCode() != 0) {
        ADD_FAILURE() << "exiftool failed: " << exiftool.readAllStandardError().toStdString();
        return {};
    }
    return exiftool.readAllStandardOutput();
}

QString writeFixture(const QString &path, const QByteArray &bytes)
{
    return TestSupport::writeFile(path, bytes) ? QFileInfo(path).absoluteFilePath() : QString();
}

// The same seed and count give the same bytes, so a failing test can be repeated.
QByteArray randomBytes(int count, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

// Events are queued from construction on, so the object must exist before the action to be
// observed. The descriptor does not block, which lets collect() stop once the queue is empty.
FolderEvents::FolderEvents(const QString &folder)
    : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fFd >= 0 && ::inotify_add_watch(fFd, QFile::encodeName(folder).constData(),
                                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                            IN_MOVED_FROM | IN_DELETE) < 0) {
        ::close(fFd);
        // Marks the object as not watching; collect() then returns at once and the destructor has
        // nothing to close.
        fFd = -1;
    }
}

FolderEvents::~FolderEvents()
{
    if (fFd >= 0)
        ::close(fFd);
}

// Drains the queue and appends to the lists without clearing them, so names add up over several
// calls. One file can appear more than once in written, for example for a change and for the close
// that follows.
void FolderEvents::collect()
{
    // Aligned because the event structures are read in place from this buffer.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = fFd >= 0 ? ::read(fFd, buffer, sizeof buffer) : -1;
        if (n <= 0)
            return;
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                written << name;
            if (event->mask & IN_CREATE)
                created << name;
            if (event->mask & IN_MOVED_TO)
                movedIn << name;
            // Records vary in size: len is the space taken by the name with its padding, and is 0
            // when there is no name.
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// Zeros after the JPEG's end marker bring the file to exactly the wanted size without touching the
// picture. If the encoded photo is already larger, nothing is written and the path comes back
// empty.
QString photoOfSize(const QString &path, qint64 bytes)
{
    QByteArray photo = jpegWithOrientation(600, 400, 1);
    if (photo.size() > bytes) {
        return {};
    }
    photo.append(QByteArray(bytes - photo.size(), '\0'));
    return writeFixture(path, photo);
}

// Pairs each path with the refusal text expected for it. fifos must not be null; the FIFO's own
// path is added to it, but not that of the link.
std::vector<HostilePhoto> hostilePhotos(const QString &folder, QStringList *fifos)
{
    const qint64 limit = kHostilePhotoLimit;
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        ADD_FAILURE() << "cannot make " << folder.toStdString();
        return {};
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo.jpg"));
    const QString link = dir.filePath(QStringLiteral("link-to-fifo.jpg"));
    const QString folderPath = dir.filePath(QStringLiteral("folder.jpg"));
    const QString sparse = dir.filePath(QStringLiteral("sparse.jpg"));
    const QString overLimit = dir.filePath(QStringLiteral("over-the-limit.jpg"));
    // Non-fatal checks, because the fatal ones of GoogleTest can only be used in functions
    // returning void.
    EXPECT_TRUE(TestSupport::makeFifo(fifo));
    EXPECT_TRUE(QFile::link(fifo, link));
    EXPECT_TRUE(dir.mkpath(folderPath));
    // A JPEG's first bytes, then a hole: a huge file that takes no room on the disk.
    EXPECT_FALSE(writeFixture(sparse, jpegWithOrientation(64, 48, 1).left(600)).isEmpty());
    EXPECT_TRUE(QFile(sparse).resize(64 * limit));
    EXPECT_FALSE(photoOfSize(overLimit, limit + 1).isEmpty());
    fifos->append(fifo);
    // The byte counts in the texts follow from a limit of 1000000: 64 times that for the sparse
    // file and one more for the last photo. A change of kHostilePhotoLimit has to be carried into
    // these strings.
    return {
        {"a FIFO", fifo, "not a regular file (a FIFO)"},
        {"a symbolic link to a FIFO", link, "not a regular file (a FIFO)"},
        {"/dev/zero", QStringLiteral("/dev/zero"), "not a regular file (a character device)"},
        {"a folder", folderPath, "not a regular file (a folder)"},
        {"a sparse file far over the limit", sparse, "larger than 1 MB (64000000 bytes)"},
        {"a photo one byte over the limit", overLimit, "larger than 1 MB (1000001 bytes)"},
    };
}

// The old limit is read in the initialiser, before the body replaces it. PhotoFile holds the
// value, not this object, so the change reaches code that knows nothing of the guard.
PhotoSizeLimit::PhotoSizeLimit(qint64 bytes)
    : fSaved(PhotoFile::maxBytes())
{
    PhotoFile::setMaxBytes(bytes);
}

// Nested guards unwind in reverse order, so each puts back the limit it found.
PhotoSizeLimit::~PhotoSizeLimit()
{
    PhotoFile::setMaxBytes(fSaved);
}

} // namespace PackageFixtures
