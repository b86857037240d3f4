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
// first[j], so the inner loops have one fixed length; weights outside the kernel are zero.
struct AxisWeights
{
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights; // output count x taps

    const float *of(int j) const { return weights.data() + static_cast<std::size_t>(j) * taps; }
};

AxisWeights axisWeights(int inSize, int outSize)
{
    AxisWeights axis;
    const double scale = static_cast<double>(inSize) / outSize;
    const double support = kLobes * std::max(scale, 1.0);
    axis.taps = std::min(inSize, static_cast<int>(std::ceil(2.0 * support)) + 1);
    axis.first.resize(static_cast<std::size_t>(outSize));
    axis.weights.assign(static_cast<std::size_t>(outSize) * axis.taps, 0.0F);

    std::vector<double> raw(static_cast<std::size_t>(axis.taps));
    for (int j = 0; j < outSize; ++j) {
        const double center = (j + 0.5) * scale;
        const int left = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        const int right = std::min(inSize, static_cast<int>(std::floor(center + support + 0.5)));
        const int first = std::clamp(left, 0, inSize - axis.taps);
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

RgbImage lanczos3(const RgbImage &source, int width, int height)
{
    if (source.isNull() || width <= 0 || height <= 0 || width > source.width ||
        height > source.height) {
        return {};
    }
    if (width == source.width && height == source.height) {
        return source;
    }

    const AxisWeights horizontal = axisWeights(source.width, width);
    const AxisWeights vertical = axisWeights(source.height, height);
    const std::size_t outRowFloats = static_cast<std::size_t>(width) * 3;

    // Rows filtered horizontally are kept in a ring just deep enough for one vertical kernel,
    // so the intermediate picture is never held whole.
    const int ringRows = vertical.taps;
    std::vector<float> ring(outRowFloats * static_cast<std::size_t>(ringRows));
    std::vector<float> inputRow(source.stride());
    std::vector<float> accumulator(outRowFloats);

    const auto filterRow = [&](int y) {
        const std::uint8_t *in = source.row(y);
        for (std::size_t i = 0; i < inputRow.size(); ++i) {
            inputRow[i] = in[i];
        }
        float *out = ring.data() + outRowFloats * static_cast<std::size_t>(y % ringRows);
        const int taps = horizontal.taps;
        for (int j = 0; j < width; ++j) {
            const float *w = horizontal.of(j);
            const float *p =
                inputRow.data() +
                static_cast<std::size_t>(horizontal.first[static_cast<std::size_t>(j)]) * 3;
            float r = 0.0F;
            float g = 0.0F;
            float b = 0.0F;
            for (int k = 0; k < taps; ++k) {
                r += w[k] * p[3 * k];
                g += w[k] * p[3 * k + 1];
                b += w[k] * p[3 * k + 2];
            }
            out[3 * j] = r;
            out[3 * j + 1] = g;
            out[3 * j + 2] = b;
        }
    };

    RgbImage result(width, height);
    int filteredRows = 0;
    for (int y = 0; y < height; ++y) {
        const int first = vertical.first[static_cast<std::size_t>(y)];
        while (filteredRows < first + vertical.taps) {
            filterRow(filteredRows++);
        }
        const float *w = vertical.of(y);
        std::fill(accumulator.begin(), accumulator.end(), 0.0F);
        for (int k = 0; k < vertical.taps; ++k) {
            const float wk = w[k];
            if (wk == 0.0F) {
                continue;
            }
            const float *in =
                ring.data() + outRowFloats * static_cast<std::size_t>((first + k) % ringRows);
            for (std::size_t i = 0; i < outRowFloats; ++i) {
                accumulator[i] += wk * in[i];
            }
        }
        std::uint8_t *out = result.row(y);
        for (std::size_t i = 0; i < outRowFloats; ++i) {
            out[i] = toByte(accumulator[i]);
        }
    }
    return result;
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
    for (int dy = 0; dy < result.height; ++dy) {
        std::uint8_t *out = result.row(dy);
        for (int dx = 0; dx < result.width; ++dx) {
            int sx = 0;
            int sy = 0;
            storedOf(dx, dy, sx, sy);
            const std::uint8_t *in = source.row(sy) + static_cast<std::size_t>(sx) * 3;
            out[3 * dx] = in[0];
            out[3 * dx + 1] = in[1];
            out[3 * dx + 2] = in[2];
        }
    }
    return result;
}

} // namespace Resample
