#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one place that talks to Exiv2. Nothing here raises: every Exiv2 failure becomes a false,
// empty or absent result plus a diagnostic line, and Exiv2's own warnings and errors are routed
// into diagnostic lines too.
namespace ExivAdapter {

// What the first directory of an image says about its orientation.
struct OrientationEntry
{
    bool opened = false;  // the bytes or file could be read as an image with Exiv2
    bool present = false; // an Exif.Image.Orientation entry with a number exists
    long value = 0;       // the entry's value when present (not range-checked)
};

OrientationEntry orientationEntryOfFile(const QString &path);
OrientationEntry orientationEntryOfData(const QByteArray &image);

// The EXIF orientation tag 1..8 of in-memory image bytes (JPEG, PNG, TIFF, ...); 0 when the entry
// is absent, outside 1..8 or the image cannot be read.
int orientationTagOfJpegData(const QByteArray &jpeg);

// Options for withUserComment().
struct CommentOptions
{
    // The pixels of the JPEG have been turned upright (and possibly scaled): Orientation becomes 1.
    // When false the Orientation entry is carried unchanged.
    bool upright = true;
    // Where the other EXIF entries come from: the bytes or file of another image (the original
    // photo); when both are empty, the EXIF already in the target JPEG. An unreadable source
    // carries no entries (with a diagnostic line); the comment is still written.
    QByteArray exifFromData;
    QString exifFromPath;
};

// Largest payload of a JPEG APP1 segment ("Exif\0\0" plus the TIFF block).
inline constexpr int kMaxExifSegmentPayload = 65533;

// New JPEG bytes: jpeg with its EXIF UserComment (0x9286) set to comment, replacing any earlier
// comment. The comment carries the EXIF character-code header "ASCII\0\0\0" when it is 7-bit
// text, else "UNICODE\0" and UTF-16 in the byte order of the EXIF block (little-endian), which is
// what exiftool and Exiv2 read. The pixels are not decoded. The stale thumbnail and maker notes
// are dropped, PixelX/YDimension follow the real size. Empty (with a diagnostic line) when jpeg is
// not a readable JPEG, the EXIF would not fit in one APP1 segment, or the result does not read
// back the same comment; the input is never changed.
// With why, the reason of a failure goes there for the caller to report; without, it is a
// diagnostic line.
QByteArray withUserComment(const QByteArray &jpeg, const QString &comment,
                           const CommentOptions &options = {}, QString *why = nullptr);

// The EXIF UserComment of an image, decoded according to its character-code header; absent when
// the image has none or cannot be read.
std::optional<QString> userCommentOfData(const QByteArray &image);
// The UserComment as Exiv2 itself decodes it (CommentValue::comment, its charset conversion
// included): what Exiv2-based tools show. Exiv2 0.27 converts a Unicode comment as UCS-2 unless
// told otherwise, which fails on characters outside the Basic Multilingual Plane (emoji); with
// utf16 it is told UTF-16 in the EXIF block's byte order. For cross-checks; the station reads
// with userCommentOfData().
std::optional<QString> userCommentAsExiv2Reads(const QByteArray &image, bool utf16 = false);

// The image with its Orientation entry set to tag, stored as given (fixtures may write 9 or 0).
// Works on every format Exiv2 can write (JPEG, PNG, TIFF, WebP). Empty on failure.
QByteArray withOrientationTag(const QByteArray &image, int tag);

} // namespace ExivAdapter
