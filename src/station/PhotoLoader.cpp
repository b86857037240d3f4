/*
 * Turns a photo file into an upright picture no larger than the box asked for. The file is read
 * once, and its bytes give the orientation, the format and the pixels. Both decoders work on the
 * picture as stored, so the box is turned to match first, and the picture itself is turned only at
 * the end, when it is small.
 */
#include "station/PhotoLoader.h"

#include "logging/Diagnostics.h"
#include "package/JpegCodec.h"
#include "package/Orientation.h"
#include "package/PhotoFile.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Collects the decoded rows into a QImage.
class ImageSink final : public JpegCodec::RowSink
{
public:
    bool begin(const JpegCodec::Frame &frame) override
    {
        fImage = QImage(frame.width, frame.height, QImage::Format_RGB888);
        fRow = 0;
        // The image is null when its memory could not be had, and row() must then have nothing to
        // write to.
        return !fImage.isNull();
    }
    void row(const std::uint8_t *rgb) override
    {
        // Rows beyond the frame's height are dropped. Only the pixels are copied, as QImage pads
        // each line to a multiple of 4 bytes: a width of 5 copies 15 bytes into a line of 16.
        if (fRow < fImage.height())
            std::memcpy(fImage.scanLine(fRow++), rgb, static_cast<std::size_t>(fImage.width()) * 3);
    }
    QImage take() { return std::move(fImage); }

private:
    QImage fImage;
    int fRow = 0;
};

QImage decodeJpeg(const QString &path, const QByteArray &photo, const QSize &storedBox,
                  std::int64_t maxPixels)
{
    ImageSink sink;
    QString error;
    // The decoder takes one length, not a box, so its result can still exceed the box on one side;
    // loadUpright() scales that down.
    const int longer = std::max(storedBox.width(), storedBox.height());
    if (!JpegCodec::decodeDataReduced(reinterpret_cast<const std::uint8_t *>(photo.constData()),
                                      static_cast<std::size_t>(photo.size()), longer, sink, &error,
                                      maxPixels)) {
        diagWarning(QStringLiteral("PhotoLoader: [%1] not shown: %2").arg(path, error));
        return {};
    }
    return sink.take();
}

QImage decodeOther(const QString &path, const QByteArray &photo, const QSize &storedBox,
                   std::int64_t maxPixels)
{
    // From the bytes already read: Qt opening the path itself would wait on a FIFO.
    QBuffer buffer;
    buffer.setData(photo);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // loadUpright() turns the picture itself; a reader that did so too would turn it twice.
    reader.setAutoTransform(false);
    const QSize full = reader.size();
    // Multiplied in 64 bits: 50,000 x 50,000 is 2.5 billion, more than a 32-bit int holds.
    if (full.isValid() && static_cast<std::int64_t>(full.width()) * full.height() > maxPixels) {
        diagWarning(QStringLiteral("PhotoLoader: [%1] not shown: %2 x %3 pixels is above the limit")
                        .arg(path)
                        .arg(full.width())
                        .arg(full.height()));
        return {};
    }
    // Only ever shrinks: 4000 x 3000 for a box of 1920 x 1080 is read at 1440 x 1080.
    if (full.isValid() && (full.width() > storedBox.width() || full.height() > storedBox.height()))
        reader.setScaledSize(full.scaled(storedBox, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        diagWarning(
            QStringLiteral("PhotoLoader: [%1] not shown: %2").arg(path, reader.errorString()));
    return image;
}

} // namespace

namespace PhotoLoader {

QImage loadUpright(const QString &path, const QSize &box, std::int64_t maxPixels)
{
    if (path.isEmpty() || box.isEmpty())
        return {};
    // Read once, for the orientation and the pixels.
    QString why;
    const std::optional<QByteArray> photo = PhotoFile::read(path, &why);
    if (!photo) {
        diagWarning(QStringLiteral("PhotoLoader: [%1] not shown: %2").arg(path, why));
        return {};
    }
    const int tag = getImageRotationOfData(*photo);
    const OrientationTransform transform = orientationTransformForTag(tag);
    // For a quarter turn, a box of 1080 x 1920 becomes 1920 x 1080 here, and the final turn makes
    // the result fit the original box.
    const QSize storedBox = transform.swapsAxes() ? box.transposed() : box;

    // The bytes decide, not the file's name, so a JPEG under another extension still takes the
    // reduced decoding.
    const bool jpeg =
        JpegCodec::looksLikeJpeg(reinterpret_cast<const std::uint8_t *>(photo->constData()),
                                 static_cast<std::size_t>(photo->size()));
    QImage image = jpeg ? decodeJpeg(path, *photo, storedBox, maxPixels)
                        : decodeOther(path, *photo, storedBox, maxPixels);
    if (image.isNull())
        return {};
    if (image.width() > storedBox.width() || image.height() > storedBox.height())
        image = image.scaled(storedBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return uprightImage(image, tag);
}

} // namespace PhotoLoader
