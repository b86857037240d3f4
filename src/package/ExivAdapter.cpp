/*
 * Reads and rewrites the orientation and the user comment in an image's EXIF block, working
 * through Exiv2 on bytes in memory. Calls from outside run the one-time set-up first, then helpers
 * that throw on failure; the outer functions catch the exception and turn it into a reason or a
 * diagnostic line and an empty result. A file is first read whole into a byte array, so files and
 * memory images share one path through openData(). A rewrite changes the parsed image and then
 * copies its bytes out with ioContent(), leaving the caller's array as it was. A rewritten comment
 * is also read back before it is returned.
 */
#include "package/ExivAdapter.h"

// Exiv2 0.27 hands out its images and values as std::auto_ptr; that is its API, not our choice.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "logging/Diagnostics.h"
#include "package/PhotoFile.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace ExivAdapter {

namespace {

// These headers are padded with zeros to exactly eight bytes, so they are compared and appended
// with an explicit length of 8, never as C strings.
constexpr char kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
constexpr char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
constexpr char kUndefinedCode[8] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr char kJisCode[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};

const char *const kOrientationKey = "Exif.Image.Orientation";
const char *const kUserCommentKey = "Exif.Photo.UserComment";

// Exiv2 passes on only messages at or above the level set in setUpOnce(). A null message is logged
// as empty text.
void exivLogHandler(int level, const char *message)
{
    const char *label = level >= Exiv2::LogMsg::error  ? "error"
                        : level >= Exiv2::LogMsg::warn ? "warning"
                                                       : "info";
    // Exiv2's own errors are caught and reported where they happen; its words are detail.
    Diagnostics::line(
        level >= Exiv2::LogMsg::error ? Diagnostics::Level::Warning : Diagnostics::Level::Debug,
        QStringLiteral("Exiv2 %1: %2")
            .arg(QLatin1String(label), QString::fromUtf8(message ? message : "").trimmed()));
}

// Exiv2's process-wide set-up: its messages go to our diagnostics, and the XMP toolkit is
// initialised once before any thread can touch it.
void setUpOnce()
{
    // Threads that arrive together wait here until the first has finished the set-up, so none goes
    // on to parse with a half-initialised toolkit.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(exivLogHandler);
        Exiv2::XmpParser::initialize();
    });
}

QString what(const std::exception &error)
{
    return QString::fromLocal8Bit(error.what());
}

void reportFailure(const QString &operation, const QString &subject, const QString &reason)
{
    diagError(QStringLiteral("ExivAdapter: %1 failed for %2: %3").arg(operation, subject, reason));
}

QString dataSubject(const QByteArray &data)
{
    return QStringLiteral("%1 bytes in memory").arg(data.size());
}

// The image reads from data's own bytes instead of a copy, so data must outlive the returned
// image. Empty input and formats Exiv2 does not know end in an exception.
Exiv2::Image::AutoPtr openData(const QByteArray &data)
{
    if (data.isEmpty()) {
        throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    }
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(data.constData()),
                                           static_cast<long>(data.size()));
    // Opening only recognises the format; the EXIF and XMP containers stay empty until this call
    // fills them.
    image->readMetadata();
    return image;
}

// The bytes of the image file at path, read as a hand-off's photo is: Exiv2 opening the path
// itself would wait for ever on a FIFO and read a device without end.
QByteArray readFile(const QString &path)
{
    // PhotoFile reports failure by return value; it becomes an exception here so that callers
    // handle it in the same catch as Exiv2's own errors.
    QString why;
    std::optional<QByteArray> bytes = PhotoFile::read(path, &why);
    if (!bytes) {
        throw Exiv2::Error(Exiv2::kerFileOpenFailed, path.toStdString(), "r", why.toStdString());
    }
    return std::move(*bytes);
}

// Returns a deep copy of the image's current bytes, so the result stays valid after the image is
// destroyed. After writeMetadata() these are the rewritten bytes.
QByteArray ioContent(Exiv2::Image &image)
{
    Exiv2::BasicIo &io = image.io();
    if (io.open() != 0) {
        throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io.path(), "reopen");
    }
    io.seek(0, Exiv2::BasicIo::beg);
    const long size = static_cast<long>(io.size());
    Exiv2::DataBuf buffer = io.read(size);
    io.close();
    // A read may deliver fewer bytes than asked for; a shortened image is refused, not returned.
    if (buffer.size_ != size) {
        throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    }
    return QByteArray(reinterpret_cast<const char *>(buffer.pData_), buffer.size_);
}

// Marks the entry as opened before looking for the tag, so a readable image without an orientation
// still says that it was read.
OrientationEntry orientationOf(const Exiv2::Image &image)
{
    OrientationEntry entry;
    entry.opened = true;
    const Exiv2::ExifData &exif = image.exifData();
    const auto found = exif.findKey(Exiv2::ExifKey(kOrientationKey));
    if (found != exif.end() && found->count() > 0) {
        // Only whole-number types count. A text or rational orientation is treated as missing, not
        // converted to a number.
        const Exiv2::TypeId type = found->typeId();
        const bool numeric = type == Exiv2::unsignedShort || type == Exiv2::signedShort ||
                             type == Exiv2::unsignedLong || type == Exiv2::signedLong ||
                             type == Exiv2::unsignedByte || type == Exiv2::signedByte;
        if (numeric) {
            entry.present = true;
            // The number is passed on as stored, even 0 or 9; tagFromEntry() does the range check.
            entry.value = found->toLong(0);
        }
    }
    return entry;
}

// UTF-16 code units in the given byte order, cut at the first zero unit.
QString decodeUtf16(const char *bytes, qsizetype size, Exiv2::ByteOrder order)
{
    // A byte order mark at the start overrides the given order and is left out of the text: FF FE
    // means little-endian, FE FF big-endian. An invalid order counts as little-endian.
    bool little = order != Exiv2::bigEndian;
    if (size >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            little = b0 == 0xFF;
            bytes += 2;
            size -= 2;
        }
    }
    QString text;
    text.reserve(size / 2);
    // The bound leaves out an odd last byte, which is half a unit. The bytes 41 00 in
    // little-endian order, or 00 41 in big-endian order, both give the unit 0x0041, the letter A.
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
        const char16_t unit = static_cast<char16_t>((hi << 8) | lo);
        if (unit == 0) {
            break;
        }
        text.append(QChar(unit));
    }
    return text;
}

QString decodeUtf8UpToZero(const char *bytes, qsizetype size)
{
    // The bytes need not end with a zero: without one the whole size is used, and with one any
    // padding after it is dropped.
    const void *zero = std::memchr(bytes, 0, static_cast<size_t>(size));
    if (zero) {
        size = static_cast<const char *>(zero) - bytes;
    }
    return QString::fromUtf8(bytes, size);
}

// The comment text of a raw UserComment value (header plus text), as the EXIF standard defines
// the header. Comments without a valid header are taken as UTF-8.
QString decodeComment(const QByteArray &raw, Exiv2::ByteOrder order)
{
    // A value this short has no room for a header, and the comparisons below each read eight
    // bytes.
    if (raw.size() < 8) {
        return decodeUtf8UpToZero(raw.constData(), raw.size());
    }
    const char *text = raw.constData() + 8;
    const qsizetype size = raw.size() - 8;
    if (std::memcmp(raw.constData(), kUnicodeCode, 8) == 0) {
        return decodeUtf16(text, size, order);
    }
    // JIS comments are rare enough that we take their bytes as they come.
    if (std::memcmp(raw.constData(), kAsciiCode, 8) == 0 ||
        std::memcmp(raw.constData(), kUndefinedCode, 8) == 0 ||
        std::memcmp(raw.constData(), kJisCode, 8) == 0) {
        return decodeUtf8UpToZero(text, size);
    }
    return decodeUtf8UpToZero(raw.constData(), raw.size());
}

// No value means that the entry is absent; an entry with a header and no text gives an empty
// string instead.
std::optional<QString> commentOf(const Exiv2::Image &image)
{
    const Exiv2::ExifData &exif = image.exifData();
    const auto found = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
    if (found == exif.end()) {
        return std::nullopt;
    }
    Exiv2::ByteOrder order = image.byteOrder();
    if (order == Exiv2::invalidByteOrder) {
        order = Exiv2::littleEndian;
    }
    // The buffer takes the whole value, header included, and the same order is used for copying
    // and decoding so that UTF-16 units are not swapped.
    QByteArray raw(static_cast<qsizetype>(found->size()), '\0');
    found->copy(reinterpret_cast<Exiv2::byte *>(raw.data()), order);
    return decodeComment(raw, order);
}

bool isSevenBit(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

// Header and text of a UserComment value, in the byte order of the EXIF block.
QByteArray encodeComment(const QString &comment, Exiv2::ByteOrder order)
{
    QByteArray raw;
    // Plain ASCII text takes one byte a character, which matters in a size-limited segment: "AB"
    // gives 8 + 2 = 10 bytes, while "Aé" needs UTF-16 and gives 8 + 4 = 12. An empty comment is
    // the header alone.
    if (isSevenBit(comment)) {
        raw.append(kAsciiCode, 8);
        raw.append(comment.toLatin1());
        return raw;
    }
    raw.append(kUnicodeCode, 8);
    raw.reserve(8 + comment.size() * 2);
    const bool little = order != Exiv2::bigEndian;
    // Each QChar is one UTF-16 unit, so a character outside the basic plane goes out as its two
    // surrogates. The letter é (0x00E9) is written E9 00 in little-endian order and 00 E9 in
    // big-endian order.
    for (const QChar c : comment) {
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        raw.append(little ? lo : hi);
        raw.append(little ? hi : lo);
    }
    return raw;
}

// Maker notes hold offsets into the camera's original layout and can be tens of kilobytes; an
// upright re-encoded copy has no use for them.
void dropMakerNotes(Exiv2::ExifData &exif)
{
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        // The group test catches the decoded vendor entries; the raw note sits in the Photo group
        // and needs the test by key.
        if (Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote" ||
            it->key() == "Exif.Photo.MakerNote") {
            // erase() returns the entry after the removed one, so the iterator advances only in
            // the other branch; advancing here too would skip an entry.
            it = exif.erase(it);
        } else {
            ++it;
        }
    }
}

// Corrects an entry that is there but never adds one. Setting the value as text keeps the entry's
// stored type, short or long.
void setIfPresent(Exiv2::ExifData &exif, const char *key, uint32_t value)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found != exif.end()) {
        found->setValue(std::to_string(value));
    }
}

// Works in a copy of the EXIF data, which the image receives only after the size check; a refusal
// throws before anything is written.
QByteArray rewriteComment(const QByteArray &jpeg, const QString &comment,
                          const CommentOptions &options)
{
    auto image = openData(jpeg);
    if (image->imageType() != Exiv2::ImageType::jpeg) {
        throw Exiv2::Error(Exiv2::kerNotAJpeg);
    }

    Exiv2::ExifData exif = image->exifData();
    Exiv2::ByteOrder order = image->byteOrder();
    // Entries to carry replace the JPEG's own, and bytes take precedence over a path. The copy is
    // cleared first, so a failed reading leaves an empty block in the JPEG's byte order, and the
    // comment is still written.
    if (!options.exifFromData.isEmpty() || !options.exifFromPath.isEmpty()) {
        // The camera's entries are a courtesy; an unreadable original costs them, not the package.
        exif.clear();
        try {
            // Exiv2 reads from the bytes while the image lives.
            const QByteArray fromFile =
                options.exifFromData.isEmpty() ? readFile(options.exifFromPath) : QByteArray();
            auto source =
                openData(options.exifFromData.isEmpty() ? fromFile : options.exifFromData);
            // The data is copied out while the source image lives, and the source's byte order
            // comes with it.
            exif = source->exifData();
            order = source->byteOrder();
        } catch (const std::exception &error) {
            reportFailure(QStringLiteral("reading the EXIF to carry"),
                          options.exifFromData.isEmpty() ? options.exifFromPath
                                                         : dataSubject(options.exifFromData),
                          what(error));
        }
    }
    // A JPEG without an EXIF block has no byte order, but the comment's units and the new block
    // need a definite one.
    if (order == Exiv2::invalidByteOrder) {
        order = Exiv2::littleEndian;
    }

    // A thumbnail would use up room that the comment needs in the single segment.
    Exiv2::ExifThumb(exif).erase();
    dropMakerNotes(exif);
    // Carried entries give the source photo's dimensions, so they are set to those of the JPEG
    // being written.
    setIfPresent(exif, "Exif.Photo.PixelXDimension", static_cast<uint32_t>(image->pixelWidth()));
    setIfPresent(exif, "Exif.Photo.PixelYDimension", static_cast<uint32_t>(image->pixelHeight()));
    // The caller says the pixels are already upright, so the tag becomes 1, added if missing. The
    // XMP orientation is removed because a reader that trusts it could turn the picture again.
    if (options.upright) {
        exif[kOrientationKey] = static_cast<uint16_t>(1);
        Exiv2::XmpData &xmp = image->xmpData();
        const auto xmpOrientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (xmpOrientation != xmp.end()) {
            xmp.erase(xmpOrientation);
        }
    }

    const QByteArray raw = encodeComment(comment, order);
    Exiv2::CommentValue value;
    value.read(reinterpret_cast<const Exiv2::byte *>(raw.constData()),
               static_cast<long>(raw.size()), order);
    // setValue() stores a clone, so the local value need not outlive this function.
    exif[kUserCommentKey].setValue(&value);

    // Exiv2 silently leaves out an entry too large for the segment, or refuses the segment only
    // while writing; encode once beforehand so an oversized comment is refused with its reason.
    Exiv2::Blob blob;
    Exiv2::ExifData measured = exif;
    // The null pointer and zero size mean there is no earlier block to update: a fresh one is
    // encoded, in the same byte order as the final write.
    Exiv2::ExifParser::encode(blob, nullptr, 0, order, measured);
    // The segment also carries the six-byte Exif identifier before the block, so a block of 1000
    // bytes is measured as 1006.
    const qsizetype payload = static_cast<qsizetype>(blob.size()) + 6;
    bool commentKept = false;
    if (!blob.empty() && payload <= kMaxExifSegmentPayload) {
        Exiv2::ExifData decoded;
        Exiv2::ExifParser::decode(decoded, blob.data(), static_cast<uint32_t>(blob.size()));
        const auto kept = decoded.findKey(Exiv2::ExifKey(kUserCommentKey));
        // Decoding the trial block shows whether the comment went in: it must be present and as
        // long as the value built above, header included.
        commentKept = kept != decoded.end() && kept->size() == raw.size();
    }
    if (!commentKept) {
        throw std::runtime_error(QStringLiteral("the EXIF block with a %1-byte user comment does "
                                                "not fit in one JPEG segment (at most %2 bytes)")
                                     .arg(raw.size())
                                     .arg(kMaxExifSegmentPayload)
                                     .toStdString());
    }

    // Must be set before writing, since the UTF-16 units of the comment are already laid out in
    // this order.
    image->setByteOrder(order);
    image->setExifData(exif);
    image->writeMetadata();
    return ioContent(*image);
}

// Accepts values outside 1 to 8 as well, so an image can be given an orientation that
// tagFromEntry() turns into 0.
QByteArray rewriteOrientation(const QByteArray &data, int tag)
{
    auto image = openData(data);
    Exiv2::ExifData exif = image->exifData();
    if (image->byteOrder() == Exiv2::invalidByteOrder) {
        image->setByteOrder(Exiv2::littleEndian);
    }
    // A signed short keeps fixture values such as -1 as written; a reader sees the same number.
    if (tag >= 0 && tag <= 0xFFFF) {
        exif[kOrientationKey] = static_cast<uint16_t>(tag);
    } else {
        exif[kOrientationKey] = static_cast<int16_t>(tag);
    }
    image->setExifData(exif);
    image->writeMetadata();
    return ioContent(*image);
}

} // namespace

OrientationEntry orientationEntryOfFile(const QString &path)
{
    setUpOnce();
    try {
        // The bytes need a name of their own: the image opened on the next line reads from them
        // until orientationOf() returns.
        const QByteArray image = readFile(path);
        return orientationOf(*openData(image));
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("reading the orientation"), path, what(error));
    }
    return {};
}

OrientationEntry orientationEntryOfData(const QByteArray &image)
{
    setUpOnce();
    try {
        return orientationOf(*openData(image));
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("reading the orientation"), dataSubject(image), what(error));
    }
    return {};
}

static int tagFromEntry(const OrientationEntry &entry)
{
    // A missing entry and a value out of range both give 0: 6 stays 6, while 9 becomes 0. The
    // range is checked before the cast, so a large stored number cannot be cut down into a valid
    // one.
    if (!entry.present || entry.value < 1 || entry.value > 8) {
        return 0;
    }
    return static_cast<int>(entry.value);
}

int orientationTagOfJpegData(const QByteArray &jpeg)
{
    return tagFromEntry(orientationEntryOfData(jpeg));
}

// An empty array means failure. The reason goes to *why when the caller passes one and is
// otherwise logged, so the caller decides whether to report it.
QByteArray withUserComment(const QByteArray &jpeg, const QString &comment,
                           const CommentOptions &options, QString *why)
{
    setUpOnce();
    const auto failWith = [&](const QString &reason) {
        if (why)
            *why = reason;
        else
            reportFailure(QStringLiteral("setting the user comment"), dataSubject(jpeg), reason);
        return QByteArray();
    };
    QByteArray result;
    try {
        result = rewriteComment(jpeg, comment, options);
    } catch (const std::exception &error) {
        return failWith(what(error));
    }
    // A comment that does not come back whole is worse than none: the uploader would read
    // damaged guest data.
    const std::optional<QString> back = userCommentOfData(result);
    // This also refuses text the format cannot carry. "A", a zero character and "B" are written as
    // ASCII, but decoding stops at the zero and gives back "A", which differs.
    if (!back || *back != comment)
        return failWith(QStringLiteral("the written comment does not read back the same"));
    return result;
}

// An image without a comment and an unreadable image both give no value; only the second leaves a
// diagnostic line.
std::optional<QString> userCommentOfData(const QByteArray &image)
{
    setUpOnce();
    try {
        return commentOf(*openData(image));
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("reading the user comment"), dataSubject(image), what(error));
    }
    return std::nullopt;
}

// Returns the comment as Exiv2 decodes it, bypassing decodeComment(), so the two readings can be
// compared.
std::optional<QString> userCommentAsExiv2Reads(const QByteArray &image, bool utf16)
{
    setUpOnce();
    try {
        auto opened = openData(image);
        const Exiv2::ExifData &exif = opened->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
        if (found == exif.end()) {
            return std::nullopt;
        }
        const auto *comment = dynamic_cast<const Exiv2::CommentValue *>(&found->value());
        // An entry held as another value type has no character set to ask for, so its plain text
        // form is returned.
        if (!comment) {
            return QString::fromStdString(found->toString());
        }
        // A null encoding leaves the choice to Exiv2. With utf16 set, a comment under the Unicode
        // header is converted from UTF-16 in the image's byte order, little-endian unless the
        // image says big-endian.
        const char *encoding = nullptr;
        if (utf16 && comment->charsetId() == Exiv2::CommentValue::unicode) {
            encoding = opened->byteOrder() == Exiv2::bigEndian ? "UTF-16BE" : "UTF-16LE";
        }
        return QString::fromStdString(comment->comment(encoding));
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("reading the user comment"), dataSubject(image), what(error));
    }
    return std::nullopt;
}

// Returns a new image and leaves the given one unchanged; on failure the reason is logged and the
// result is empty.
QByteArray withOrientationTag(const QByteArray &image, int tag)
{
    setUpOnce();
    try {
        return rewriteOrientation(image, tag);
    } catch (const std::exception &error) {
        reportFailure(QStringLiteral("setting the orientation"), dataSubject(image), what(error));
    }
    return {};
}

} // namespace ExivAdapter
