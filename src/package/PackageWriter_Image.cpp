#include "package/PackageWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Diagnostics.h"
#include "package/JpegCodec.h"
#include "package/Orientation.h"

namespace {

// A source file larger than this is no photo: a 250-megapixel JPEG at the best quality is
// well below it.
constexpr qint64 kMaxSourceFileBytes = 256LL * 1024 * 1024;

// What Qt may allocate for one non-JPEG source.
constexpr int kQtAllocationLimitMiB = 256;

struct Source
{
    RgbImage image;    // stored orientation, possibly already reduced
    int fullWidth = 0; // stored size before any reduction
    int fullHeight = 0;
};

QString posixError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Reads the whole file with one open descriptor, so its size cannot change under the check.
std::optional<QByteArray> readSourceFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = posixError(QStringLiteral("cannot open"), path);
        return std::nullopt;
    }
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        *error = posixError(QStringLiteral("cannot read the status of"), path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    if (st.st_size > kMaxSourceFileBytes) {
        *error = QStringLiteral("%1 holds %2 bytes, more than a photo").arg(path).arg(st.st_size);
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = posixError(QStringLiteral("cannot read"), path);
            return std::nullopt;
        }
        if (n == 0) {
            break; // shrank while being read: decode what is there, the decoder judges it
        }
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

bool fileStartsAsJpeg(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(3);
    return JpegCodec::looksLikeJpeg(reinterpret_cast<const std::uint8_t *>(head.constData()),
                                    static_cast<std::size_t>(head.size()));
}

std::optional<Source> loadJpeg(const QString &path, int minLongerSide, QString *error)
{
    std::optional<QByteArray> bytes = readSourceFile(path, error);
    if (!bytes) {
        return std::nullopt;
    }
    QString why;
    std::optional<JpegCodec::DecodeResult> decoded =
        JpegCodec::decodeReduced(reinterpret_cast<const std::uint8_t *>(bytes->constData()),
                                 static_cast<std::size_t>(bytes->size()), minLongerSide, &why);
    if (!decoded) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    }
    return Source{std::move(decoded->image), decoded->fullWidth, decoded->fullHeight};
}

// PNG, GIF and whatever else Qt reads; the orientation is applied by the caller, so Qt's own
// automatic transform is off.
std::optional<Source> loadWithQt(const QString &path, QString *error)
{
    QImageReader::setAllocationLimit(kQtAllocationLimitMiB);
    QImageReader reader(path);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        *error = QStringLiteral("%1 is not an image the station can read (%2)")
                     .arg(path, reader.errorString());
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
    Source source{RgbImage(image.width(), image.height()), image.width(), image.height()};
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(source.image.row(y), image.constScanLine(y), source.image.stride());
    }
    return source;
}

} // namespace

bool PackageWriter::imageAtPath(const QString &imagePath, int maxDimension, const QString &jpegPath,
                                const QVariantMap &embeddingDict)
{
    if (imagePath.isEmpty() || maxDimension <= 0 || jpegPath.isEmpty()) {
        return fail(QStringLiteral("imageAtPath: no image path, maximum dimension or JPEG path"));
    }
    const QFileInfo info(imagePath);
    const QString path = info.absoluteFilePath();
    if (!info.isFile()) {
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    }

    // Decoding at no less than twice the final size leaves the real filtering to Lanczos.
    QString error;
    std::optional<Source> source = fileStartsAsJpeg(path) ? loadJpeg(path, 2 * maxDimension, &error)
                                                          : loadWithQt(path, &error);
    if (!source) {
        return fail(error);
    }

    const int tag = getImageRotation(path);
    const bool swaps = orientationTransformForTag(tag).swapsAxes();
    const PixelSize shown =
        Resample::fitWithin(swaps ? source->fullHeight : source->fullWidth,
                            swaps ? source->fullWidth : source->fullHeight, maxDimension);
    const int storedWidth = std::min(source->image.width, swaps ? shown.height : shown.width);
    const int storedHeight = std::min(source->image.height, swaps ? shown.width : shown.height);

    RgbImage scaled = Resample::lanczos3(source->image, storedWidth, storedHeight);
    source.reset();
    if (scaled.isNull()) {
        return fail(QStringLiteral("%1 cannot be scaled to %2 x %3")
                        .arg(path)
                        .arg(storedWidth)
                        .arg(storedHeight));
    }
    return writeImage(Resample::applyExifOrientation(scaled, tag), jpegPath, embeddingDict);
}

bool PackageWriter::writeImage(const RgbImage &image, const QString &jpegPath,
                               const QVariantMap &embeddingDict)
{
    if (image.isNull()) {
        return fail(QStringLiteral("writeImage: no picture"));
    }
    QString error;
    const QByteArray jpeg =
        JpegCodec::encode(image, kJpegQuality, JpegCodec::Chroma::Full444, &error);
    if (jpeg.isEmpty()) {
        return fail(error);
    }
    const QFileInfo info(jpegPath);
    const QString suffix = info.suffix();
    const QString withJpg =
        (suffix.isEmpty() ? jpegPath : jpegPath.left(jpegPath.size() - suffix.size() - 1)) +
        QStringLiteral(".jpg");
    return embedObjects(embeddingDict, jpeg, withJpg, nullptr);
}
