#include "package/JpegCodec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct HandleCloser
{
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree
{
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

void setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}

QString tjError(void *handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

// libjpeg-turbo's reductions that shrink (num/denom <= 1), from the strongest to none.
std::vector<tjscalingfactor> reductions()
{
    int count = 0;
    const tjscalingfactor *all = tjGetScalingFactors(&count);
    std::vector<tjscalingfactor> result;
    for (int i = 0; all && i < count; ++i) {
        if (all[i].num <= all[i].denom) {
            result.push_back(all[i]);
        }
    }
    std::sort(result.begin(), result.end(), [](const tjscalingfactor &a, const tjscalingfactor &b) {
        return a.num * b.denom < b.num * a.denom;
    });
    if (result.empty()) {
        result.push_back({1, 1});
    }
    return result;
}

tjscalingfactor chooseReduction(int width, int height, int minLongerSide)
{
    const int longer = std::max(width, height);
    if (minLongerSide <= 0 || longer <= minLongerSide) {
        return {1, 1};
    }
    for (const tjscalingfactor &f : reductions()) {
        if (TJSCALED(longer, f) >= minLongerSide) {
            return f;
        }
    }
    return {1, 1};
}

} // namespace

namespace JpegCodec {

bool looksLikeJpeg(const std::uint8_t *data, std::size_t size)
{
    return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::optional<HeaderInfo> readHeader(const std::uint8_t *data, std::size_t size, QString *error)
{
    if (!looksLikeJpeg(data, size)) {
        setError(error, QStringLiteral("not a JPEG stream"));
        return std::nullopt;
    }
    const Handle handle(tjInitDecompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG decoder: ") + tjError(nullptr));
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colorspace) != 0) {
        setError(error, QStringLiteral("unreadable JPEG header: ") + tjError(handle.get()));
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        setError(error, QStringLiteral("the JPEG header gives no picture size"));
        return std::nullopt;
    }
    return HeaderInfo{width, height};
}

std::optional<DecodeResult> decodeReduced(const std::uint8_t *data, std::size_t size,
                                          int minLongerSide, QString *error, std::int64_t maxPixels)
{
    const std::optional<HeaderInfo> header = readHeader(data, size, error);
    if (!header) {
        return std::nullopt;
    }
    const std::int64_t pixels = static_cast<std::int64_t>(header->width) * header->height;
    if (pixels > maxPixels) {
        setError(error, QStringLiteral("the JPEG claims %1 x %2 pixels, more than the %3 "
                                       "megapixels accepted")
                            .arg(header->width)
                            .arg(header->height)
                            .arg(maxPixels / 1'000'000));
        return std::nullopt;
    }

    const tjscalingfactor f = chooseReduction(header->width, header->height, minLongerSide);
    DecodeResult result;
    result.fullWidth = header->width;
    result.fullHeight = header->height;
    result.scaleNum = f.num;
    result.scaleDenom = f.denom;
    const int width = TJSCALED(header->width, f);
    const int height = TJSCALED(header->height, f);
    result.image = RgbImage(width, height);

    const Handle handle(tjInitDecompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG decoder: ") + tjError(nullptr));
        return std::nullopt;
    }
    // A warning (premature end of data, corrupt entropy data) would leave grey or garbled rows,
    // so it ends the decode; the scan limit bounds the time a hostile progressive stream takes.
    const int flags = TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT;
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size),
                      result.image.pixels.data(), width, static_cast<int>(result.image.stride()),
                      height, TJPF_RGB, flags) != 0) {
        setError(error,
                 QStringLiteral("the JPEG data cannot be decoded: ") + tjError(handle.get()));
        return std::nullopt;
    }
    return result;
}

QByteArray encode(const RgbImage &image, int quality, Chroma chroma, QString *error)
{
    if (image.isNull()) {
        setError(error, QStringLiteral("no picture to encode"));
        return {};
    }
    const Handle handle(tjInitCompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG encoder: ") + tjError(nullptr));
        return {};
    }
    unsigned char *raw = nullptr;
    unsigned long length = 0;
    const int subsampling = chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420;
    const int rc =
        tjCompress2(handle.get(), image.pixels.data(), image.width,
                    static_cast<int>(image.stride()), image.height, TJPF_RGB, &raw, &length,
                    subsampling, std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    const std::unique_ptr<unsigned char, BufferFree> owned(raw);
    if (rc != 0 || !raw || length == 0) {
        setError(error, QStringLiteral("the JPEG cannot be encoded: ") + tjError(handle.get()));
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(raw), static_cast<qsizetype>(length));
}

} // namespace JpegCodec
