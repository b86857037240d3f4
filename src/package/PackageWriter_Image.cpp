#include "package/PackageWriter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logging/Diagnostics.h"
#include "package/JpegCodec.h"
#include "package/Orientation.h"
#include "package/PhotoFile.h"

namespace {

// What Qt may allocate for one non-JPEG source.
constexpr int kQtAllocationLimitMiB = 256;

// The stored-orientation size to scale a decoded picture to: the shown picture (axes swapped
// for tags 5..8) fits within maxDimension, computed from the full size so that the reduced
// decode does not change the result; never more than what was decoded.
PixelSize storedTargetSize(int fullWidth, int fullHeight, int decodedWidth, int decodedHeight,
                           bool swaps, int maxDimension)
{
    const PixelSize shown = Resample::fitWithin(swaps ? fullHeight : fullWidth,
                                                swaps ? fullWidth : fullHeight, maxDimension);
    return {std::min(decodedWidth, swaps ? shown.height : shown.width),
            std::min(decodedHeight, swaps ? shown.width : shown.height)};
}

// Scales the rows of the decoder as they come, so the decoded picture is never held whole. The
// scaling runs on a second thread while the decoder works on the next rows: decoding the
// entropy-coded data is the one step that cannot be shared out, so everything else hides
// behind it.
class ScalingSink : public JpegCodec::RowSink
{
public:
    ScalingSink(int maxDimension, bool swaps)
        : fMaxDimension(maxDimension)
        , fSwaps(swaps)
    {
    }

    ~ScalingSink() override { stopWorker(); }
    ScalingSink(const ScalingSink &) = delete;
    ScalingSink &operator=(const ScalingSink &) = delete;

    bool begin(const JpegCodec::Frame &frame) override
    {
        const PixelSize target = storedTargetSize(frame.fullWidth, frame.fullHeight, frame.width,
                                                  frame.height, fSwaps, fMaxDimension);
        fScaler = std::make_unique<Resample::Lanczos3Scaler>(frame.width, frame.height,
                                                             target.width, target.height);
        if (!fScaler->isValid()) {
            return false;
        }
        fRowBytes = static_cast<std::size_t>(frame.width) * 3;
        for (Block &block : fBlocks) {
            block.bytes.resize(fRowBytes * kRowsPerBlock);
            block.rows = 0;
            fFree.push_back(&block);
        }
        fWorker = std::thread([this] { work(); });
        return true;
    }

    void row(const std::uint8_t *rgb) override
    {
        if (!fFilling) {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return !fFree.empty(); });
            fFilling = fFree.front();
            fFree.pop_front();
            fFilling->rows = 0;
        }
        std::copy(rgb, rgb + fRowBytes,
                  fFilling->bytes.data() + fRowBytes * static_cast<std::size_t>(fFilling->rows));
        if (++fFilling->rows == kRowsPerBlock) {
            hand(fFilling);
            fFilling = nullptr;
        }
    }

    // The scaled picture after the last row; empty when rows are missing.
    RgbImage take()
    {
        if (!fScaler) {
            return {};
        }
        if (fFilling) {
            hand(fFilling);
            fFilling = nullptr;
        }
        stopWorker();
        return fScaler->takeResult();
    }

private:
    static constexpr int kRowsPerBlock = 16;
    static constexpr int kBlocks = 4;

    struct Block
    {
        std::vector<std::uint8_t> bytes;
        int rows = 0;
    };

    void hand(Block *block)
    {
        {
            const std::lock_guard lock(fMutex);
            fFilled.push_back(block);
        }
        fChanged.notify_all();
    }

    void work()
    {
        for (;;) {
            Block *block = nullptr;
            {
                std::unique_lock lock(fMutex);
                fChanged.wait(lock, [this] { return !fFilled.empty() || fDone; });
                if (fFilled.empty()) {
                    return;
                }
                block = fFilled.front();
                fFilled.pop_front();
            }
            for (int r = 0; r < block->rows; ++r) {
                fScaler->addRow(block->bytes.data() + fRowBytes * static_cast<std::size_t>(r));
            }
            {
                const std::lock_guard lock(fMutex);
                fFree.push_back(block);
            }
            fChanged.notify_all();
        }
    }

    // Lets the worker finish what it was handed, then joins it.
    void stopWorker()
    {
        if (!fWorker.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(fMutex);
            fDone = true;
        }
        fChanged.notify_all();
        fWorker.join();
    }

    int fMaxDimension;
    bool fSwaps;
    std::unique_ptr<Resample::Lanczos3Scaler> fScaler;
    std::size_t fRowBytes = 0;
    Block fBlocks[kBlocks];
    Block *fFilling = nullptr;
    std::deque<Block *> fFree;
    std::deque<Block *> fFilled;
    bool fDone = false;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::thread fWorker;
};

// The picture formats a camera or a phone hands over that Qt on Debian reads only with extra
// plugins, or not at all, told by their first bytes; empty for anything else.
QString unreadFormatName(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("II*\0")) ||
        bytes.startsWith(QByteArrayLiteral("MM\0*")))
        return QStringLiteral("TIFF");
    if (bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp") {
        const QByteArray brand = bytes.mid(8, 4);
        if (brand == "avif" || brand == "avis")
            return QStringLiteral("AVIF");
        return QStringLiteral("HEIF");
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    if (bytes.startsWith(QByteArrayLiteral("\0\0\0\x0cjP  ")))
        return QStringLiteral("JPEG 2000");
    return {};
}

// What the installed Qt image plugins read, for the reason of a refusal: "bmp, gif, jpeg, …".
QString readableFormats()
{
    QStringList names;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        names << QString::fromLatin1(format);
    return names.join(QStringLiteral(", "));
}

// PNG, GIF and whatever else Qt reads; the orientation is applied by the caller, so Qt's own
// automatic transform is off.
std::optional<RgbImage> loadWithQt(const QByteArray &photo, const QString &path, QString *error)
{
    // Set once: the limit is process-wide, and packages may be prepared on several threads.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(kQtAllocationLimitMiB);
        return true;
    }();
    (void)limited;
    // From the bytes already read: Qt opening the path itself would wait on a FIFO.
    QBuffer buffer;
    buffer.setData(photo);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        // Said once, when the entry is set aside: no try reads it later.
        const QString format = unreadFormatName(photo.left(16));
        *error = format.isEmpty()
                     ? QStringLiteral("%1 is not an image the station can read (%2)")
                           .arg(path, reader.errorString())
                     : QStringLiteral("%1 is a %2 picture, which the station cannot read (it reads "
                                      "%3)")
                           .arg(path, format, readableFormats());
        return std::nullopt;
    }
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<std::int64_t>(size.width()) * size.height() > JpegCodec::kMaxSourcePixels) {
        *error = QStringLiteral("%1 claims %2 x %3 pixels, more than the %4 megapixels accepted")
                     .arg(path)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(JpegCodec::kMaxSourcePixels / 1'000'000);
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        *error = QStringLiteral("%1 cannot be decoded (%2)").arg(path, reader.errorString());
        return std::nullopt;
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) {
        *error = QStringLiteral("%1 cannot be converted to RGB").arg(path);
        return std::nullopt;
    }
    RgbImage source(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(source.row(y), image.constScanLine(y), source.stride());
    }
    return source;
}

} // namespace

std::optional<RgbImage> PackageWriter::uprightImageAtPath(const QString &imagePath,
                                                          int maxDimension, QString *error)
{
    if (imagePath.isEmpty() || maxDimension <= 0) {
        *error = QStringLiteral("imageAtPath: no image path or maximum dimension");
        return std::nullopt;
    }
    const QString path = QFileInfo(imagePath).absoluteFilePath();
    QString why;
    const std::optional<QByteArray> photo = PhotoFile::read(path, &why);
    if (!photo) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    }
    return uprightImageOfData(*photo, path, maxDimension, error);
}

std::optional<RgbImage> PackageWriter::uprightImageOfData(const QByteArray &photo,
                                                          const QString &path, int maxDimension,
                                                          QString *error)
{
    const auto failWith = [error](const QString &reason) {
        *error = reason;
        return std::nullopt;
    };
    if (maxDimension <= 0) {
        return failWith(QStringLiteral("imageAtPath: no maximum dimension"));
    }
    const int tag = getImageRotationOfData(photo);
    const bool swaps = orientationTransformForTag(tag).swapsAxes();
    const auto *data = reinterpret_cast<const std::uint8_t *>(photo.constData());
    const auto size = static_cast<std::size_t>(photo.size());
    QString why;
    RgbImage scaled;
    if (JpegCodec::looksLikeJpeg(data, size)) {
        // Decoding at no less than twice the final size leaves the real filtering to Lanczos.
        ScalingSink sink(maxDimension, swaps);
        if (!JpegCodec::decodeDataReduced(data, size, 2 * maxDimension, sink, &why)) {
            return failWith(QStringLiteral("%1: %2").arg(path, why));
        }
        scaled = sink.take();
    } else {
        const std::optional<RgbImage> source = loadWithQt(photo, path, &why);
        if (!source) {
            return failWith(why);
        }
        const PixelSize target = storedTargetSize(source->width, source->height, source->width,
                                                  source->height, swaps, maxDimension);
        scaled = Resample::lanczos3(*source, target.width, target.height);
    }
    if (scaled.isNull()) {
        return failWith(
            QStringLiteral("%1 cannot be scaled to at most %2 pixels").arg(path).arg(maxDimension));
    }
    return Resample::applyExifOrientation(scaled, tag);
}

bool PackageWriter::imageAtPath(const QString &imagePath, int maxDimension, const QString &jpegPath,
                                const QVariantMap &embeddingDict)
{
    if (imagePath.isEmpty() || maxDimension <= 0 || jpegPath.isEmpty()) {
        return fail(QStringLiteral("imageAtPath: no image path, maximum dimension or JPEG path"));
    }
    QString error;
    const std::optional<RgbImage> image = uprightImageAtPath(imagePath, maxDimension, &error);
    if (!image) {
        // Whatever kept the picture from being made of this source (refused, undecodable) keeps
        // it from being made the next time too.
        return fail(error, Failure::Content);
    }
    return writeImage(*image, jpegPath, embeddingDict);
}

bool PackageWriter::writeImage(const RgbImage &image, const QString &jpegPath,
                               const QVariantMap &embeddingDict)
{
    if (image.isNull()) {
        return fail(QStringLiteral("writeImage: no picture"), Failure::Content);
    }
    QString error;
    const QByteArray jpeg =
        JpegCodec::encode(image, kJpegQuality, JpegCodec::Chroma::Full444, &error);
    if (jpeg.isEmpty()) {
        return fail(error, Failure::Content);
    }
    const QFileInfo info(jpegPath);
    const QString suffix = info.suffix();
    const QString withJpg =
        (suffix.isEmpty() ? jpegPath : jpegPath.left(jpegPath.size() - suffix.size() - 1)) +
        QStringLiteral(".jpg");
    return embedObjects(embeddingDict, jpeg, withJpg, nullptr);
}
