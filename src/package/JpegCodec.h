#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "package/Resample.h"

// The one place that talks to libjpeg-turbo. Nothing here raises; every failure is an empty
// result with the reason in *error.
namespace JpegCodec {

// No camera makes more pixels than this; a header that claims more is refused before anything
// is allocated for it.
inline constexpr std::int64_t kMaxSourcePixels = 250'000'000;

// True when the bytes start like a JPEG stream (SOI marker followed by another marker).
bool looksLikeJpeg(const std::uint8_t *data, std::size_t size);

struct HeaderInfo
{
    int width = 0;
    int height = 0;
};

// The stored size from the frame header, without decoding anything.
std::optional<HeaderInfo> readHeader(const std::uint8_t *data, std::size_t size,
                                     QString *error = nullptr);

struct DecodeResult
{
    RgbImage image;    // the picture at the chosen reduction
    int fullWidth = 0; // the stored size before the reduction
    int fullHeight = 0;
    int scaleNum = 1; // the reduction used, scaleNum / scaleDenom
    int scaleDenom = 1;
};

// Decodes to RGB with the largest DCT-domain reduction that keeps the longer side at least
// minLongerSide (no reduction when the picture is not larger than that; 0 asks for full size).
// Refuses pictures above maxPixels, streams with an unreasonable number of progressive scans,
// and truncated or corrupt data (a warning counts as a failure).
std::optional<DecodeResult> decodeReduced(const std::uint8_t *data, std::size_t size,
                                          int minLongerSide, QString *error = nullptr,
                                          std::int64_t maxPixels = kMaxSourcePixels);

enum class Chroma { Subsampled420, Full444 };

// A baseline JPEG of image at quality 1..100 (libjpeg's scale), with the accurate DCT.
QByteArray encode(const RgbImage &image, int quality, Chroma chroma = Chroma::Full444,
                  QString *error = nullptr);

} // namespace JpegCodec
