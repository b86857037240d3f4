/*
 * Reads how a stored photo is turned and turns its picture upright. A path or bytes go through
 * rotationOf, which asks Exiv2 first and lets Qt judge only what Exiv2 cannot open; the result is
 * a tag, with 0 for failure. Separate tables then turn a tag into a packed angle code or into the
 * transform that uprightImage applies.
 */
#include "package/Orientation.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QTransform>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "package/ExivAdapter.h"
#include "package/PhotoFile.h"

namespace {

// Whether Qt can open the bytes as an image, reading no more than its header where it can.
bool opensAsImage(const QByteArray &image)
{
    if (image.isEmpty()) {
        return false;
    }
    QBuffer buffer;
    buffer.setData(image);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return false;
    }
    QImageReader reader(&buffer);
    if (!reader.canRead()) {
        return false;
    }
    // A valid size from the header is proof enough and spares decoding the picture; a format that
    // cannot report one has to be decoded in full.
    if (reader.supportsOption(QImageIOHandler::Size)) {
        return reader.size().isValid();
    }
    return !reader.read().isNull();
}

std::int16_t rotationOf(const QByteArray &image)
{
    const ExivAdapter::OrientationEntry entry = ExivAdapter::orientationEntryOfData(image);
    if (entry.opened) {
        // An image without the entry counts as upright, 1, while an entry outside 1..8, such as 9,
        // gives the same 0 as an unreadable file.
        if (!entry.present) {
            return 1;
        }
        return (entry.value >= 1 && entry.value <= 8) ? static_cast<std::int16_t>(entry.value) : 0;
    }
    // A format Exiv2 does not know: it is an image, but it says nothing about orientation.
    return opensAsImage(image) ? 1 : 0;
}

} // namespace

std::int16_t getImageRotation(const QString &path)
{
    diagDebug(QStringLiteral("getImageRotation..."));
    const QString file = AppPaths::expandTilde(path);

    std::int16_t result = 0;
    QString why;
    if (const std::optional<QByteArray> image = PhotoFile::read(file, &why)) {
        result = rotationOf(*image);
    } else {
        diagWarning(QStringLiteral("getImageRotation: %1: %2").arg(file, why));
    }

    diagDebug(QStringLiteral("getImageRotation Done with Orientation=[%1]...").arg(result));
    return result;
}

std::int16_t getImageRotationOfData(const QByteArray &image)
{
    return rotationOf(image);
}

std::int16_t convertOrientationTagAsDegrees(std::int16_t tag)
{
    switch (tag) {
    case 1:
        return 0x0000;
    case 2:
        return 0x2000;
    case 3:
        return 0x00B4;
    case 4:
        return 0x3000;
    // The mirror code 3 in the high bits plus 0x10E, which is 270 degrees.
    case 5:
        return 0x310E;
    case 6:
        return 0x005A;
    case 7:
        return 0x305A;
    case 8:
        return 0x010E;
    default:
        return 0x0000;
    }
}

OrientationTransform orientationTransformForTag(int tag)
{
    switch (tag) {
    case 2:
        return {0, true};
    case 3:
        return {180, false};
    case 4:
        return {180, true};
    case 5:
        return {270, true};
    case 6:
        return {90, false};
    case 7:
        return {90, true};
    case 8:
        return {270, false};
    default:
        return {0, false};
    }
}

QImage uprightImage(const QImage &stored, int tag)
{
    const OrientationTransform transform = orientationTransformForTag(tag);
    if (transform.isIdentity() || stored.isNull()) {
        return stored;
    }
    // The flip has to come before the turn: for tag 5 a 400x300 picture is mirrored, then turned
    // by 270 degrees into 300x400. In the other order the same angle would leave it upside down.
    QImage image = transform.mirrored ? stored.mirrored(true, false) : stored;
    if (transform.clockwiseDegrees != 0) {
        image = image.transformed(QTransform().rotate(transform.clockwiseDegrees));
    }
    return image;
}
