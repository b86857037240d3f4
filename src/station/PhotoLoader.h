#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

// Decoding a handed-off photo for the station window. Safe to call on any thread.
namespace PhotoLoader {

// The package writer's limit: a photo with more pixels is never decoded for the view either.
inline constexpr std::int64_t kMaxPixels = 250'000'000;

// The photo at path turned upright as its EXIF orientation says, scaled to fit box (device
// pixels) with its aspect kept (never enlarged). JPEG photos are decoded at the smallest DCT
// scale that still covers the box. A null image, with a diagnostic line, when the file cannot be
// read as a picture or holds more than maxPixels pixels, and at once, unread, when it is not a
// regular file or is larger than the photo size limit (PhotoFile).
QImage loadUpright(const QString &path, const QSize &box, std::int64_t maxPixels = kMaxPixels);

} // namespace PhotoLoader
