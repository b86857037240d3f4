#include "package/JpegCodec.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <sys/stat.h>

namespace {

// Large reads keep the number of system calls low while the decoder pulls 4 KiB at a time.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

void setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}

// ---- Encoding (TurboJPEG) ----------------------------------------------------------------------

struct HandleCloser
{
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree
{
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

QString tjError(void *handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

// ---- Decoding (libjpeg API of libjpeg-turbo, which streams) -------------------------------------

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
    static const std::vector<tjscalingfactor> factors = reductions();
    for (const tjscalingfactor &f : factors) {
        if (TJSCALED(longer, f) >= minLongerSide) {
            return f;
        }
    }
    return {1, 1};
}

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

ErrorManager *errorManagerOf(j_common_ptr cinfo)
{
    return reinterpret_cast<ErrorManager *>(cinfo->err);
}

[[noreturn]] void onError(j_common_ptr cinfo)
{
    ErrorManager *err = errorManagerOf(cinfo);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (level -1) mean damaged data: they end the decode like errors. Trace messages are
// dropped; nothing is printed.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        onError(cinfo);
    }
}

void onOutput(j_common_ptr)
{
}

void onProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) {
        return;
    }
    const auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->progressive_mode && dinfo->input_scan_number > JpegCodec::kMaxProgressiveScans) {
        ErrorManager *err = errorManagerOf(cinfo);
        std::snprintf(err->message, sizeof err->message,
                      "Progressive JPEG image has more than %d scans",
                      JpegCodec::kMaxProgressiveScans);
        std::longjmp(err->jump, 1);
    }
}

struct Input
{
    std::FILE *file = nullptr;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
};

// Everything the decoder touches lives here, outside the function that calls setjmp, so a
// jump back from inside libjpeg skips no destructor and finds every value in memory.
struct Decoder
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    std::vector<std::uint8_t> row;
    bool created = false;

    Decoder()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onError;
        err.pub.emit_message = onMessage;
        err.pub.output_message = onOutput;
        progress.progress_monitor = onProgress;
    }
    ~Decoder()
    {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
};

// Runs the whole decode; on failure the reason is in dec.err.message. Only trivially
// destructible locals live in this frame.
bool runDecode(Decoder &dec, const Input &input, int minLongerSide, std::int64_t maxPixels,
               JpegCodec::RowSink &sink)
{
    if (setjmp(dec.err.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&dec.cinfo);
    dec.created = true;
    dec.cinfo.progress = &dec.progress;
    if (input.file) {
        jpeg_stdio_src(&dec.cinfo, input.file);
    } else {
        jpeg_mem_src(&dec.cinfo, input.data, static_cast<unsigned long>(input.size));
    }
    if (jpeg_read_header(&dec.cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(dec.err.message, sizeof dec.err.message, "the stream holds no picture");
        return false;
    }
    const int width = static_cast<int>(dec.cinfo.image_width);
    const int height = static_cast<int>(dec.cinfo.image_height);
    if (width <= 0 || height <= 0) {
        std::snprintf(dec.err.message, sizeof dec.err.message, "the header gives no size");
        return false;
    }
    if (static_cast<std::int64_t>(width) * height > maxPixels) {
        std::snprintf(dec.err.message, sizeof dec.err.message,
                      "the JPEG claims %d x %d pixels, more than the %lld megapixels accepted",
                      width, height, static_cast<long long>(maxPixels / 1'000'000));
        return false;
    }

    const tjscalingfactor f = chooseReduction(width, height, minLongerSide);
    dec.cinfo.scale_num = static_cast<unsigned int>(f.num);
    dec.cinfo.scale_denom = static_cast<unsigned int>(f.denom);
    dec.cinfo.out_color_space = JCS_RGB;
    dec.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&dec.cinfo);
    if (dec.cinfo.output_components != 3) {
        std::snprintf(dec.err.message, sizeof dec.err.message, "no RGB output for this JPEG");
        return false;
    }

    JpegCodec::Frame frame;
    frame.fullWidth = width;
    frame.fullHeight = height;
    frame.width = static_cast<int>(dec.cinfo.output_width);
    frame.height = static_cast<int>(dec.cinfo.output_height);
    frame.scaleNum = f.num;
    frame.scaleDenom = f.denom;
    if (!sink.begin(frame)) {
        std::snprintf(dec.err.message, sizeof dec.err.message, "the decoded picture was refused");
        return false;
    }
    dec.row.resize(static_cast<std::size_t>(frame.width) * 3);
    while (dec.cinfo.output_scanline < dec.cinfo.output_height) {
        JSAMPROW rows[1] = {dec.row.data()};
        if (jpeg_read_scanlines(&dec.cinfo, rows, 1) != 1) {
            std::snprintf(dec.err.message, sizeof dec.err.message, "the decoder gave no row");
            return false;
        }
        sink.row(dec.row.data());
    }
    jpeg_finish_decompress(&dec.cinfo);
    return true;
}

bool decode(const Input &input, int minLongerSide, JpegCodec::RowSink &sink, QString *error,
            std::int64_t maxPixels)
{
    Decoder dec;
    if (!runDecode(dec, input, minLongerSide, maxPixels, sink)) {
        setError(error, QStringLiteral("the JPEG data cannot be decoded: ") +
                            QString::fromLocal8Bit(dec.err.message));
        return false;
    }
    return true;
}

class CollectingSink : public JpegCodec::RowSink
{
public:
    bool begin(const JpegCodec::Frame &frame) override
    {
        fResult.frame = frame;
        fResult.image = RgbImage(frame.width, frame.height);
        return true;
    }
    void row(const std::uint8_t *rgb) override
    {
        if (fY < fResult.image.height) {
            std::copy(rgb, rgb + fResult.image.stride(), fResult.image.row(fY++));
        }
    }
    JpegCodec::DecodeResult take() { return std::move(fResult); }

private:
    JpegCodec::DecodeResult fResult;
    int fY = 0;
};

struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

namespace JpegCodec {

bool looksLikeJpeg(const std::uint8_t *data, std::size_t size)
{
    return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool decodeFileReduced(const QString &path, int minLongerSide, RowSink &sink, QString *error,
                       std::int64_t maxPixels)
{
    const std::unique_ptr<std::FILE, FileCloser> file(
        std::fopen(QFile::encodeName(path).constData(), "rbe"));
    if (!file) {
        setError(error, QStringLiteral("cannot open %1").arg(path));
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(path));
        return false;
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferBytes);
    Input input;
    input.file = file.get();
    return decode(input, minLongerSide, sink, error, maxPixels);
}

bool decodeDataReduced(const std::uint8_t *data, std::size_t size, int minLongerSide, RowSink &sink,
                       QString *error, std::int64_t maxPixels)
{
    if (!looksLikeJpeg(data, size)) {
        setError(error, QStringLiteral("not a JPEG stream"));
        return false;
    }
    Input input;
    input.data = data;
    input.size = size;
    return decode(input, minLongerSide, sink, error, maxPixels);
}

std::optional<DecodeResult> decodeReduced(const std::uint8_t *data, std::size_t size,
                                          int minLongerSide, QString *error, std::int64_t maxPixels)
{
    CollectingSink sink;
    if (!decodeDataReduced(data, size, minLongerSide, sink, error, maxPixels)) {
        return std::nullopt;
    }
    return sink.take();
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
