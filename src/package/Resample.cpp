#include "package/Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kLobes = 3.0;

double sinc(double x)
{
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3Kernel(double x)
{
    x = std::abs(x);
    return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The weights of one axis: every output sample reads `taps` consecutive input samples from
// first[j], so the inner loops have one fixed length; weights outside the kernel are zero. taps
// is a multiple of tapMultiple, so the last taps of a sample near the end may lie past the
// input: their weights are zero, and the reader pads its input.
struct AxisWeights
{
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights; // output count x taps

    const float *of(int j) const { return weights.data() + static_cast<std::size_t>(j) * taps; }
};

AxisWeights axisWeights(int inSize, int outSize, int tapMultiple)
{
    AxisWeights axis;
    const double scale = static_cast<double>(inSize) / outSize;
    const double support = kLobes * std::max(scale, 1.0);
    const int coreTaps = std::min(inSize, static_cast<int>(std::ceil(2.0 * support)) + 1);
    axis.taps = (coreTaps + tapMultiple - 1) / tapMultiple * tapMultiple;
    axis.first.resize(static_cast<std::size_t>(outSize));
    axis.weights.assign(static_cast<std::size_t>(outSize) * axis.taps, 0.0F);

    std::vector<double> raw(static_cast<std::size_t>(axis.taps));
    for (int j = 0; j < outSize; ++j) {
        const double center = (j + 0.5) * scale;
        const int left = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        const int right = std::min(inSize, static_cast<int>(std::floor(center + support + 0.5)));
        const int first = std::clamp(left, 0, inSize - coreTaps);
        double sum = 0.0;
        for (int k = 0; k < axis.taps; ++k) {
            const int i = first + k;
            const double w =
                (i >= left && i < right) ? lanczos3Kernel((i + 0.5 - center) / scale) : 0.0;
            raw[static_cast<std::size_t>(k)] = w;
            sum += w;
        }
        // The kernel is cut at the picture's edges; normalising keeps flat areas flat there.
        float *out = axis.weights.data() + static_cast<std::size_t>(j) * axis.taps;
        for (int k = 0; k < axis.taps; ++k) {
            out[k] = static_cast<float>(sum != 0.0 ? raw[static_cast<std::size_t>(k)] / sum : 0.0);
        }
        axis.first[static_cast<std::size_t>(j)] = first;
    }
    return axis;
}

// One pixel as four lanes (R, G, B, unused): every filter tap is a single vector multiply-add.
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));

// Horizontal taps are summed four at a time into independent sums, so consecutive additions
// do not wait for each other.
constexpr int kHorizontalUnroll = 4;

std::uint8_t toByte(float v)
{
    return static_cast<std::uint8_t>(std::clamp(v + 0.5F, 0.0F, 255.0F));
}

} // namespace

namespace Resample {

PixelSize fitWithin(int width, int height, int maxDimension)
{
    if (width <= 0 || height <= 0 || maxDimension <= 0) {
        return {};
    }
    const int longer = std::max(width, height);
    if (longer <= maxDimension) {
        return {width, height};
    }
    const double s = static_cast<double>(maxDimension) / longer;
    const auto scaled = [s](int side) {
        return std::max(1, static_cast<int>(std::floor(side * s + 0.5)));
    };
    if (width >= height) {
        return {maxDimension, std::min(height, scaled(height))};
    }
    return {std::min(width, scaled(width)), maxDimension};
}

struct Lanczos3Scaler::Private
{
    int sourceWidth = 0;
    int sourceHeight = 0;
    bool passThrough = false;
    AxisWeights horizontal;
    std::vector<Float4> horizontalWeights; // horizontal.weights, each spread over four lanes
    AxisWeights vertical;
    // Rows filtered horizontally, in a ring just deep enough for one vertical kernel.
    std::vector<Float4> ring;
    std::vector<Float4> inputRow;
    std::vector<Float4> accumulator;
    int rowsAdded = 0;
    int rowsWritten = 0;
    RgbImage result;

    Float4 *ringRow(int y)
    {
        return ring.data() + static_cast<std::size_t>(y % vertical.taps) * result.width;
    }

    void filterRow(const std::uint8_t *in, Float4 *out)
    {
        for (int x = 0; x < sourceWidth; ++x) {
            const Int4 pixel{in[3 * x], in[3 * x + 1], in[3 * x + 2], 0};
            inputRow[static_cast<std::size_t>(x)] = __builtin_convertvector(pixel, Float4);
        }
        const int taps = horizontal.taps;
        const Float4 zero{0.0F, 0.0F, 0.0F, 0.0F};
        for (int j = 0; j < result.width; ++j) {
            const Float4 *w = horizontalWeights.data() + static_cast<std::size_t>(j) * taps;
            const Float4 *p = inputRow.data() + horizontal.first[static_cast<std::size_t>(j)];
            Float4 s0 = zero;
            Float4 s1 = zero;
            Float4 s2 = zero;
            Float4 s3 = zero;
            for (int k = 0; k < taps; k += kHorizontalUnroll) {
                s0 += w[k] * p[k];
                s1 += w[k + 1] * p[k + 1];
                s2 += w[k + 2] * p[k + 2];
                s3 += w[k + 3] * p[k + 3];
            }
            out[j] = (s0 + s1) + (s2 + s3);
        }
    }

    void writeRow(int y)
    {
        const int first = vertical.first[static_cast<std::size_t>(y)];
        const float *w = vertical.of(y);
        std::fill(accumulator.begin(), accumulator.end(), Float4{0.0F, 0.0F, 0.0F, 0.0F});
        for (int k = 0; k < vertical.taps; ++k) {
            const float wk = w[k];
            if (wk == 0.0F) {
                continue;
            }
            const Float4 *in = ringRow(first + k);
            for (std::size_t i = 0; i < accumulator.size(); ++i) {
                accumulator[i] += wk * in[i];
            }
        }
        std::uint8_t *out = result.row(y);
        for (std::size_t i = 0; i < accumulator.size(); ++i) {
            out[3 * i] = toByte(accumulator[i][0]);
            out[3 * i + 1] = toByte(accumulator[i][1]);
            out[3 * i + 2] = toByte(accumulator[i][2]);
        }
    }
};

Lanczos3Scaler::Lanczos3Scaler(int sourceWidth, int sourceHeight, int width, int height)
    : d(std::make_unique<Private>())
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0 || width > sourceWidth ||
        height > sourceHeight) {
        return;
    }
    d->sourceWidth = sourceWidth;
    d->sourceHeight = sourceHeight;
    d->result = RgbImage(width, height);
    d->passThrough = width == sourceWidth && height == sourceHeight;
    if (d->passThrough) {
        return;
    }
    d->horizontal = axisWeights(sourceWidth, width, kHorizontalUnroll);
    d->horizontalWeights.reserve(d->horizontal.weights.size());
    for (const float w : d->horizontal.weights) {
        d->horizontalWeights.push_back(Float4{w, w, w, w});
    }
    d->vertical = axisWeights(sourceHeight, height, 1);
    d->ring.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(d->vertical.taps));
    // Zero pixels past the end for the padded taps of the last samples.
    d->inputRow.resize(static_cast<std::size_t>(sourceWidth + d->horizontal.taps));
    d->accumulator.resize(static_cast<std::size_t>(width));
}

Lanczos3Scaler::~Lanczos3Scaler() = default;

bool Lanczos3Scaler::isValid() const
{
    return !d->result.isNull();
}

void Lanczos3Scaler::addRow(const std::uint8_t *rgb)
{
    if (!isValid() || d->rowsAdded >= d->sourceHeight) {
        return;
    }
    const int y = d->rowsAdded++;
    if (d->passThrough) {
        std::copy(rgb, rgb + d->result.stride(), d->result.row(y));
        d->rowsWritten = d->rowsAdded;
        return;
    }
    d->filterRow(rgb, d->ringRow(y));
    // Every output row whose kernel is complete now is written before its rows leave the ring.
    while (d->rowsWritten < d->result.height &&
           d->vertical.first[static_cast<std::size_t>(d->rowsWritten)] + d->vertical.taps <=
               d->rowsAdded) {
        d->writeRow(d->rowsWritten++);
    }
}

RgbImage Lanczos3Scaler::takeResult()
{
    if (!isValid() || d->rowsWritten < d->result.height) {
        return {};
    }
    return std::move(d->result);
}

RgbImage lanczos3(const RgbImage &source, int width, int height)
{
    if (source.isNull()) {
        return {};
    }
    Lanczos3Scaler scaler(source.width, source.height, width, height);
    if (!scaler.isValid()) {
        return {};
    }
    for (int y = 0; y < source.height; ++y) {
        scaler.addRow(source.row(y));
    }
    return scaler.takeResult();
}

RgbImage applyExifOrientation(const RgbImage &source, int tag)
{
    if (source.isNull() || tag < 2 || tag > 8) {
        return source;
    }
    const int w = source.width;
    const int h = source.height;
    const bool swaps = tag >= 5;
    RgbImage result(swaps ? h : w, swaps ? w : h);

    // For each shown pixel (dx, dy), the stored pixel it comes from.
    const auto storedOf = [tag, w, h](int dx, int dy, int &sx, int &sy) {
        switch (tag) {
        case 2:
            sx = w - 1 - dx;
            sy = dy;
            break;
        case 3:
            sx = w - 1 - dx;
            sy = h - 1 - dy;
            break;
        case 4:
            sx = dx;
            sy = h - 1 - dy;
            break;
        case 5:
            sx = dy;
            sy = dx;
            break;
        case 6:
            sx = dy;
            sy = h - 1 - dx;
            break;
        case 7:
            sx = w - 1 - dy;
            sy = h - 1 - dx;
            break;
        default:
            sx = w - 1 - dy;
            sy = dx;
            break; // 8
        }
    };
    const auto offsetOf = [&source, &storedOf](int dx, int dy) {
        int sx = 0;
        int sy = 0;
        storedOf(dx, dy, sx, sy);
        return static_cast<std::ptrdiff_t>(sy) * static_cast<std::ptrdiff_t>(source.stride()) +
               static_cast<std::ptrdiff_t>(sx) * 3;
    };
    // Along a shown row the stored position moves by one fixed step, so each row is a strided
    // walk instead of a transform per pixel.
    const std::ptrdiff_t step = result.width > 1 ? offsetOf(1, 0) - offsetOf(0, 0) : 0;
    for (int dy = 0; dy < result.height; ++dy) {
        std::uint8_t *out = result.row(dy);
        std::ptrdiff_t at = offsetOf(0, dy);
        for (int dx = 0; dx < result.width; ++dx, at += step, out += 3) {
            const std::uint8_t *in = source.pixels.data() + at;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return result;
}

} // namespace Resample
