#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "package/Resample.h"

// The one place that talks to libjpeg-turbo. Nothing here raises; every failure is a false or
// empty result with the reason in *error.
namespace JpegCodec {

// No camera makes more pixels than this; a header that claims more is refused before anything
// is allocated for it.
inline constexpr std::int64_t kMaxSourcePixels = 250'000'000;
// A progressive stream with more scans than this is refused (libjpeg-turbo's own limit).
inline constexpr int kMaxProgressiveScans = 500;
// Every scan of a progressive stream is a pass over the whole picture, so a large picture gets
// fewer: all of them together may cover as many pixels as this many passes over the largest
// picture accepted (encoders use about 10 scans; 500 scans of 250 megapixels take minutes).
inline constexpr int kProgressiveScanPasses = 16;

// A progressive stream, or one whose first scan leaves out a component, is held whole as DCT
// coefficients until its last scan, however small the picture it is decoded to: a flat 3 MB file
// of 16000 x 15500 pixels needs 1.4 GB. The most those coefficients may take, Qt's own ceiling
// for one image. Streams in one interleaved scan are decoded row by row and never held.
inline constexpr std::int64_t kMaxCoefficientBytes = 256LL * 1024 * 1024;

// The sampling factors (1..4) of one component of a stream, as its frame header gives them.
struct ComponentSampling
{
    int h = 1;
    int v = 1;
};

// The bytes libjpeg allocates for the coefficients of a whole width x height stream with these
// components when it has to hold them all.
std::int64_t coefficientBufferBytes(int width, int height,
                                    std::span<const ComponentSampling> components);

// True when the bytes start like a JPEG stream (SOI marker followed by another marker).
bool looksLikeJpeg(const std::uint8_t *data, std::size_t size);

// The size of a stream and of its decoded, reduced picture.
struct Frame
{
    int fullWidth = 0; // as stored
    int fullHeight = 0;
    int width = 0; // as decoded, after the reduction scaleNum / scaleDenom
    int height = 0;
    int scaleNum = 1;
    int scaleDenom = 1;
};

// Receives the decoded picture one RGB row at a time, top to bottom.
class RowSink
{
public:
    virtual ~RowSink() = default;
    // Called once, before the first row; false ends the decode (as a failure).
    virtual bool begin(const Frame &frame) = 0;
    // frame.width packed RGB pixels; valid only during the call.
    virtual void row(const std::uint8_t *rgb) = 0;
};

// Decodes with the largest DCT-domain reduction that keeps the longer side at least
// minLongerSide (no reduction when the picture is not larger than that; 0 asks for full size),
// streaming: neither the whole file nor the full-size picture is ever held in memory. Refuses
// pictures above maxPixels before allocating for them, streams that would hold more than
// maxCoefficientBytes of coefficients (see kMaxCoefficientBytes), progressive streams with more
// than kMaxProgressiveScans scans or more than kProgressiveScanPasses x maxPixels pixels in all
// their scans, and truncated or corrupt data (a libjpeg warning counts as a failure, since it
// would leave grey or garbled rows). True when every row reached the sink. The file is opened as
// a hand-off's photo is (PhotoFile::open()): only a regular file within the size limit.
bool decodeFileReduced(const QString &path, int minLongerSide, RowSink &sink,
                       QString *error = nullptr, std::int64_t maxPixels = kMaxSourcePixels,
                       std::int64_t maxCoefficientBytes = kMaxCoefficientBytes);
// The same from bytes in memory.
bool decodeDataReduced(const std::uint8_t *data, std::size_t size, int minLongerSide, RowSink &sink,
                       QString *error = nullptr, std::int64_t maxPixels = kMaxSourcePixels,
                       std::int64_t maxCoefficientBytes = kMaxCoefficientBytes);

struct DecodeResult
{
    Frame frame;
    RgbImage image; // frame.width x frame.height
};

// decodeDataReduced() into one picture.
std::optional<DecodeResult> decodeReduced(const std::uint8_t *data, std::size_t size,
                                          int minLongerSide, QString *error = nullptr,
                                          std::int64_t maxPixels = kMaxSourcePixels,
                                          std::int64_t maxCoefficientBytes = kMaxCoefficientBytes);

enum class Chroma { Subsampled420, Full444 };

// A baseline JPEG of image at quality 1..100 (libjpeg's scale), with the accurate DCT.
QByteArray encode(const RgbImage &image, int quality, Chroma chroma = Chroma::Full444,
                  QString *error = nullptr);

} // namespace JpegCodec
