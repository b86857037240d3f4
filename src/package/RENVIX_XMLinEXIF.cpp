/*
 * Moves a property-list value into and out of a JPEG's EXIF user comment. On the way in, the value
 * becomes XML, the XML becomes text, the input picture is decoded and encoded afresh, and
 * ExivAdapter joins the text and the input's EXIF to the new bytes. On the way out, the comment
 * text is read and parsed back into a value. The variants that take a path load the file and hand
 * its bytes to those that take data. Failures come back as empty or invalid results, and the only
 * thing kept between calls is the set of debug files on disk.
 */
#include "package/RENVIX_XMLinEXIF.h"
#include "logging/AtomicFile.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "logging/RENVIX_Log.h"
#include "logging/StringAdditions.h"
#include "package/ExivAdapter.h"
#include "plist/PropertyList.h"

namespace {

// Quality 90 of Qt's 0..100 scale is the compression factor 0.9 of the station's packages.
constexpr int kJpegQuality = 90;

void logEntry(const char *method)
{
    RENVIX_Log::debug(
        QStringLiteral("Inside RENVIX_XMLinEXIF => %1...").arg(QLatin1String(method)));
}

// Failures go to the levelled logger as the station has always written them; where that writes
// nowhere, to a diagnostic line instead, so each failure is seen exactly once.
void reportFailure(const QString &message)
{
    // The reasons come from the photo and the guest data: one line whatever they hold.
    if (RENVIX_Log::hasDestination())
        RENVIX_Log::debug(Diagnostics::escaped(message));
    else
        diagWarning(QStringLiteral("RENVIX_XMLinEXIF: ") + message);
}

QString describe(const QVariant &value)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, so text is complete when it
    // is returned.
    QDebug(&text).nospace() << value;
    return text;
}

const QString kXmlDataFile = QStringLiteral("xmlData2.dat");
const QString kStringFile = QStringLiteral("xmlDataAsString.txt");
const QString kStringFile2 = QStringLiteral("xmlDataAsString2.txt");

// Debug copies of the embedded document in the Documents folder, each replaced in one rename so
// a reader never sees half of one. Their outcome never matters to the package.
void writeSideFile(const QString &name, const QByteArray &bytes)
{
    const QString folder = AppPaths::documentsFolder();
    QDir().mkpath(folder);
    // Mode 0600 keeps the copies readable by their owner only, as they hold guest data.
    AtomicFile::writeFile(QDir(folder).filePath(name), bytes, 0600, AtomicFile::Existing::Replace,
                          nullptr);
}

QByteArray encodeJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to derive it from.
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) {
        diagError(QStringLiteral("RENVIX_XMLinEXIF: cannot encode the JPEG: ") +
                  writer.errorString());
        return {};
    }
    return bytes;
}

// A JPEG whose pixel data stops early still decodes (the rest comes out grey), so a cut-off
// photo is told by its structure: the segments up to the first scan, then an end-of-image marker.
bool isCompleteJpeg(const QByteArray &bytes)
{
    // Plain char may be signed, in which case a 0xFF byte would read as -1 and never equal 0xFF.
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) {
        return false;
    }
    qsizetype pos = 2;
    // Each step needs four bytes: two for the marker and two for the length. A segment that claims
    // to run past the end ends the loop, and the picture counts as incomplete.
    while (pos + 4 <= bytes.size()) {
        if (at(pos) != 0xFF) {
            return false;
        }
        const unsigned char marker = at(pos + 1);
        // A marker may be preceded by extra 0xFF fill bytes. Moving on by one keeps the last 0xFF
        // as the start of the marker: FF FF E0 is read as FF E0.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone without a length field, so the bytes after them must not be
        // taken for one.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // The length is big-endian and counts its own two bytes, so it cannot be below 2. Bytes 00
        // 10 give 16, and pos moves on by 18 with the marker included.
        const qsizetype length = (at(pos + 2) << 8) | at(pos + 3);
        if (length < 2) {
            return false;
        }
        // Start of scan: the end marker is searched for only behind the scan's header. An EXIF
        // thumbnail is a JPEG with an end marker of its own, and a search from the start would
        // accept that one in a cut-off photo. Inside the scan data a 0xFF byte is followed by a
        // stuffed 00, so FF D9 does not turn up there by chance.
        if (marker == 0xDA) {
            return bytes.indexOf(QByteArrayView("\xFF\xD9", 2), pos + 2 + length) >= 0;
        }
        pos += 2 + length;
    }
    return false;
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        diagError(
            QStringLiteral("RENVIX_XMLinEXIF: cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    return file.readAll();
}

} // namespace

QByteArray RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(const QVariant &value,
                                                                       const QByteArray &jpeg)
{
    logEntry("jpegDataWithPropertyListObject:embeddedInExifDataForJpegData:");
    if (!value.isValid() || jpeg.isEmpty()) {
        return {};
    }

    // This step already writes the side files and reports its own failures, so nothing is logged
    // here. The side files are therefore replaced even when the JPEG turns out to be unusable
    // below.
    const std::optional<QString> comment = commentTextForPropertyListObject(value);
    if (!comment) {
        return {};
    }

    // The stored pixels are re-encoded as they are, so the input's orientation entry still
    // describes them and travels along unchanged.
    const QImage image = isCompleteJpeg(jpeg) ? QImage::fromData(jpeg, "JPEG") : QImage();
    // A null image stands for both cases: the structure check failed, or Qt could not decode the
    // bytes.
    if (image.isNull()) {
        reportFailure(
            QStringLiteral("the input bytes (%1) are not a complete JPEG image").arg(jpeg.size()));
        return {};
    }
    const QByteArray encoded = encodeJpeg(image);
    if (encoded.isEmpty()) {
        return {};
    }
    ExivAdapter::CommentOptions options;
    // The new JPEG was made from pixels alone and the decode did not turn them, so upright is off
    // and the EXIF is taken from the input bytes.
    options.upright = false;
    options.exifFromData = jpeg;
    QString why;
    const QByteArray result = ExivAdapter::withUserComment(encoded, *comment, options, &why);
    if (result.isEmpty()) {
        reportFailure(QStringLiteral("unable to store the XML document (%1 bytes) as the EXIF "
                                     "user comment: %2")
                          .arg(comment->toUtf8().size())
                          .arg(why));
        return {};
    }
    // The size here counts UTF-16 units while the failure above counts UTF-8 bytes, so an "é" is 1
    // here and 2 there. The orientation is read back from the finished JPEG, not from the input.
    RENVIX_Log::debug(QStringLiteral("EXIF UserComment set to the XML document (%1 characters), "
                                     "orientation %2 kept")
                          .arg(comment->size())
                          .arg(ExivAdapter::orientationTagOfJpegData(result)));
    return result;
}

std::optional<QString> RENVIX_XMLinEXIF::commentTextForPropertyListObject(const QVariant &value,
                                                                          QString *why)
{
    QString reason;
    const QByteArray xml = PropertyList::toXml(value, &reason);
    if (xml.isEmpty()) {
        reportFailure(
            QStringLiteral("unable to create XML data for object:%1").arg(describe(value)));
        if (why) {
            *why = QStringLiteral("unable to create XML data for object: ") + reason;
        }
        return std::nullopt;
    }
    // Written before the conversion to text, so the raw document is on disk even if that fails.
    // The two text files then still hold the document of an earlier call.
    writeSideFile(kXmlDataFile, xml);

    std::optional<QString> comment =
        StringAdditions::stringWithCString(xml.constData(), static_cast<std::size_t>(xml.size()),
                                           StringAdditions::StringEncoding::UTF8);
    if (!comment) {
        reportFailure(QStringLiteral("unable to create string from XML data using [NSString "
                                     "stringWithCString: encoding:NSUTF8StringEncoding]"));
        RENVIX_Log::debug(QStringLiteral("raw XML data:]"));
        RENVIX_Log::logData(xml);
        if (why) {
            *why = QStringLiteral("unable to create string from XML data");
        }
        return std::nullopt;
    }
    const QByteArray commentBytes = comment->toUtf8();
    writeSideFile(kStringFile, commentBytes);
    writeSideFile(kStringFile2, commentBytes);
    return comment;
}

QByteArray RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegAtPath(const QVariant &value,
                                                                         const QString &path)
{
    logEntry("jpegDataWithPropertyListObject:embeddedInExifDataForJpegAtPath:");
    if (path.isEmpty()) {
        return {};
    }
    // A file that cannot be opened has been logged by readWholeFile() and arrives as empty bytes,
    // which give an empty result.
    return jpegDataWithPropertyListObjectForJpegData(value, readWholeFile(path));
}

QVariant RENVIX_XMLinEXIF::propertyListObjectForJpegData(const QByteArray &jpeg)
{
    logEntry("propertyListObjectForJpegData:");
    if (jpeg.isEmpty()) {
        return {};
    }
    // A JPEG without a readable comment gives an invalid value with no report from here; only a
    // comment that fails to parse is reported below.
    const std::optional<QString> comment = ExivAdapter::userCommentOfData(jpeg);
    if (!comment) {
        return {};
    }
    QString why;
    const QVariant value = PropertyList::fromXml(comment->toUtf8(), &why);
    if (!value.isValid()) {
        reportFailure(QStringLiteral("the user comment is not a property-list document: ") + why);
    }
    return value;
}

QVariant RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(const QString &path)
{
    logEntry("propertyListObjectForJpegAtPath:");
    if (path.isEmpty()) {
        return {};
    }
    return propertyListObjectForJpegData(readWholeFile(path));
}

QStringList RENVIX_XMLinEXIF::sideFilePaths()
{
    // The paths are built from the same folder and names that the writing uses. Whether the files
    // exist is not checked, so a caller may get paths to files not yet written.
    const QDir folder(AppPaths::documentsFolder());
    return {folder.filePath(kXmlDataFile), folder.filePath(kStringFile),
            folder.filePath(kStringFile2)};
}
