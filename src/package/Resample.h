#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Packed 8-bit RGB pixels, rows top to bottom without padding (stride = width * 3).
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h)
        : width(w)
        , height(h)
        , pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
    {
    }

    bool isNull() const { return width <= 0 || height <= 0 || pixels.empty(); }
    std::size_t stride() const { return static_cast<std::size_t>(width) * 3; }
    std::uint8_t *row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t *row(int y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * stride();
    }
};

struct PixelSize
{
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

namespace Resample {

// The size of a width x height picture scaled so that its longer side is at most maxDimension,
// keeping the aspect ratio (the shorter side rounded to the nearest pixel, at least 1). Never
// larger than the picture itself; an empty size for an empty picture or maxDimension <= 0.
PixelSize fitWithin(int width, int height, int maxDimension);

// Lanczos-3 resampling fed one source row at a time, so neither the source nor the
// intermediate picture is ever held whole: separable, rows first, then columns, in the picture's
// own (gamma-encoded) values, as the usual reference tools do; the weights are computed once per
// output row and column. Each axis may only shrink or keep its size.
class Lanczos3Scaler
{
public:
    Lanczos3Scaler(int sourceWidth, int sourceHeight, int width, int height);
    ~Lanczos3Scaler();
    Lanczos3Scaler(const Lanczos3Scaler &) = delete;
    Lanczos3Scaler &operator=(const Lanczos3Scaler &) = delete;

    // False for an empty source or target, or a target larger than the source on an axis.
    bool isValid() const;
    // The next source row, top to bottom: sourceWidth packed RGB pixels. Rows beyond the
    // source's height are ignored.
    void addRow(const std::uint8_t *rgb);
    // The scaled picture once every source row has been added; empty before.
    RgbImage takeResult();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The whole of source through a Lanczos3Scaler; empty when the scaler would not be valid.
RgbImage lanczos3(const RgbImage &source, int width, int height);

// The picture as it is meant to be seen: source turned according to the EXIF orientation tag,
// mirror included (2: mirror left-right, 3: 180 degrees, 4: mirror top-bottom, 5: transpose,
// 6: 90 degrees clockwise, 7: transverse, 8: 90 degrees counter-clockwise). Any other tag gives
// the picture unchanged.
RgbImage applyExifOrientation(const RgbImage &source, int tag);

} // namespace Resample
