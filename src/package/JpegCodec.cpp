#include "package/JpegCodec.h"

#include "package/PhotoFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: the message codes the file source raises.
#include <jerror.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The decoder's fast Huffman path runs only while more than about 1.5 KiB of a 4:4:4 MCU's worth
// of data is buffered; with libjpeg's own 4 KiB file buffer over a third of every refill ran the
// slow path. A large buffer keeps it on the fast path and the system calls few.
constexpr std::size_t kReadBufferBytes = 512 * 1024;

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

struct Progress
{
    jpeg_progress_mgr pub{};
    int maxScans = JpegCodec::kMaxProgressiveScans;
};

void onProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) {
        return;
    }
    const auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const int maxScans = reinterpret_cast<const Progress *>(cinfo->progress)->maxScans;
    if (dinfo->progressive_mode && dinfo->input_scan_number > maxScans) {
        ErrorManager *err = errorManagerOf(cinfo);
        std::snprintf(err->message, sizeof err->message,
                      "Progressive JPEG image of %u x %u pixels has more than %d scans",
                      dinfo->image_width, dinfo->image_height, maxScans);
        std::longjmp(err->jump, 1);
    }
}

struct Input
{
    int fd = -1;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
};

// Reads a file descriptor through one large buffer. At the end of the file it behaves like
// libjpeg's own file source: a warning (which ends the decode here) and a fake EOI marker.
struct FileSource
{
    jpeg_source_mgr pub{};
    int fd = -1;
    bool startOfFile = true;
    std::vector<JOCTET> buffer;
};

void fileSourceInit(j_decompress_ptr cinfo)
{
    reinterpret_cast<FileSource *>(cinfo->src)->startOfFile = true;
}

boolean fileSourceFill(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    ssize_t n = 0;
    do {
        n = ::read(src->fd, src->buffer.data(), src->buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (n == 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        static const JOCTET fakeEoi[2] = {0xFF, JPEG_EOI};
        src->pub.next_input_byte = fakeEoi;
        src->pub.bytes_in_buffer = sizeof fakeEoi;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer.data();
    src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    src->startOfFile = false;
    return TRUE;
}

void fileSourceSkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr *src = cinfo->src;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > src->bytes_in_buffer) {
        remaining -= src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        (void)(*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += remaining;
    src->bytes_in_buffer -= remaining;
}

void fileSourceTerm(j_decompress_ptr)
{
}

// Everything the decoder touches lives here, outside the function that calls setjmp, so a
// jump back from inside libjpeg skips no destructor and finds every value in memory.
struct Decoder
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Progress progress;
    FileSource source;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> cmykRow;
    bool created = false;

    Decoder()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onError;
        err.pub.emit_message = onMessage;
        err.pub.output_message = onOutput;
        progress.pub.progress_monitor = onProgress;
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

// CMYK as Adobe's applications store it in JPEG (inverted: 255 is no ink), turned into RGB the
// way Qt's own JPEG reader does, so a package shows the colours the station's window shows.
void cmykToRgb(const std::uint8_t *cmyk, std::uint8_t *rgb, int width)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const int k = cmyk[3];
        rgb[0] = static_cast<std::uint8_t>(k * cmyk[0] / 255);
        rgb[1] = static_cast<std::uint8_t>(k * cmyk[1] / 255);
        rgb[2] = static_cast<std::uint8_t>(k * cmyk[2] / 255);
    }
}

// The MiB shown for a number of bytes, never less than they are.
long long mebibytesUp(std::int64_t bytes)
{
    return static_cast<long long>((bytes + (1 << 20) - 1) >> 20);
}

struct Limits
{
    std::int64_t maxPixels = 0;
    std::int64_t maxCoefficientBytes = 0;
};

// Refuses a stream that libjpeg would hold whole as coefficients when they would take more than
// the limit. It holds them (allocated by jpeg_start_decompress, zeroed) for a progressive stream
// and for a sequential one whose first scan leaves out a component; otherwise one MCU at a time.
bool coefficientsFit(Decoder &dec, std::int64_t maxCoefficientBytes)
{
    const jpeg_decompress_struct &cinfo = dec.cinfo;
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) {
        return true;
    }
    std::array<JpegCodec::ComponentSampling, MAX_COMPONENTS> sampling{};
    const int count = std::clamp(cinfo.num_components, 0, MAX_COMPONENTS);
    for (int i = 0; i < count; ++i) {
        sampling[static_cast<std::size_t>(i)] = {cinfo.comp_info[i].h_samp_factor,
                                                 cinfo.comp_info[i].v_samp_factor};
    }
    const std::int64_t bytes = JpegCodec::coefficientBufferBytes(
        static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
        std::span(sampling.data(), static_cast<std::size_t>(count)));
    if (bytes <= maxCoefficientBytes) {
        return true;
    }
    std::snprintf(dec.err.message, sizeof dec.err.message,
                  "the %s JPEG of %u x %u pixels needs %lld MiB for its coefficients while it "
                  "is decoded, more than the %lld MiB accepted",
                  cinfo.progressive_mode ? "progressive" : "multi-scan", cinfo.image_width,
                  cinfo.image_height, mebibytesUp(bytes),
                  static_cast<long long>(maxCoefficientBytes >> 20));
    return false;
}

// Runs the whole decode; on failure the reason is in dec.err.message. Only trivially
// destructible locals live in this frame.
bool runDecode(Decoder &dec, const Input &input, int minLongerSide, const Limits &limits,
               JpegCodec::RowSink &sink)
{
    if (setjmp(dec.err.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&dec.cinfo);
    dec.created = true;
    dec.cinfo.progress = &dec.progress.pub;
    if (input.fd >= 0) {
        dec.source.fd = input.fd;
        dec.source.buffer.resize(kReadBufferBytes);
        dec.source.pub.init_source = fileSourceInit;
        dec.source.pub.fill_input_buffer = fileSourceFill;
        dec.source.pub.skip_input_data = fileSourceSkip;
        dec.source.pub.resync_to_restart = jpeg_resync_to_restart;
        dec.source.pub.term_source = fileSourceTerm;
        dec.cinfo.src = &dec.source.pub;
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
    const std::int64_t maxPixels = limits.maxPixels;
    if (static_cast<std::int64_t>(width) * height > maxPixels) {
        std::snprintf(dec.err.message, sizeof dec.err.message,
                      "the JPEG claims %d x %d pixels, more than the %lld megapixels accepted",
                      width, height, static_cast<long long>(maxPixels / 1'000'000));
        return false;
    }
    if (!coefficientsFit(dec, limits.maxCoefficientBytes)) {
        return false;
    }
    dec.progress.maxScans = static_cast<int>(std::min<std::int64_t>(
        JpegCodec::kMaxProgressiveScans, JpegCodec::kProgressiveScanPasses * maxPixels /
                                             (static_cast<std::int64_t>(width) * height)));

    const tjscalingfactor f = chooseReduction(width, height, minLongerSide);
    dec.cinfo.scale_num = static_cast<unsigned int>(f.num);
    dec.cinfo.scale_denom = static_cast<unsigned int>(f.denom);
    // libjpeg cannot turn CMYK into RGB (a default image made for print often is CMYK).
    const bool cmyk =
        dec.cinfo.jpeg_color_space == JCS_CMYK || dec.cinfo.jpeg_color_space == JCS_YCCK;
    dec.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    dec.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&dec.cinfo);
    if (dec.cinfo.output_components != (cmyk ? 4 : 3)) {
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
    if (cmyk) {
        dec.cmykRow.resize(static_cast<std::size_t>(frame.width) * 4);
    }
    while (dec.cinfo.output_scanline < dec.cinfo.output_height) {
        JSAMPROW rows[1] = {cmyk ? dec.cmykRow.data() : dec.row.data()};
        if (jpeg_read_scanlines(&dec.cinfo, rows, 1) != 1) {
            std::snprintf(dec.err.message, sizeof dec.err.message, "the decoder gave no row");
            return false;
        }
        if (cmyk) {
            cmykToRgb(dec.cmykRow.data(), dec.row.data(), frame.width);
        }
        sink.row(dec.row.data());
    }
    jpeg_finish_decompress(&dec.cinfo);
    return true;
}

bool decode(const Input &input, int minLongerSide, JpegCodec::RowSink &sink, QString *error,
            const Limits &limits)
{
    Decoder dec;
    if (!runDecode(dec, input, minLongerSide, limits, sink)) {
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

} // namespace

namespace JpegCodec {

std::int64_t coefficientBufferBytes(int width, int height,
                                    std::span<const ComponentSampling> components)
{
    // What libjpeg asks its memory manager for (jdinput.c, jdcoefct.c): component c, sampled
    // h x v of the largest hMax x vMax, has ceil(width * h / (8 * hMax)) blocks across and
    // ceil(height * v / (8 * vMax)) down; both counts are padded to whole MCUs (a multiple of h
    // across, of v down, so the last iMCU row is whole) and every block is a JBLOCK of 64
    // two-byte coefficients:
    //   bytes = sum over c of roundUp(across_c, h_c) * roundUp(down_c, v_c) * 128.
    // The one row pointer per block row on top of that is left out.
    if (width <= 0 || height <= 0 || components.empty()) {
        return 0;
    }
    int hMax = 1;
    int vMax = 1;
    for (const ComponentSampling &c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    const auto divideUp = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    std::int64_t blocks = 0;
    for (const ComponentSampling &c : components) {
        const int h = std::max(1, c.h);
        const int v = std::max(1, c.v);
        const std::int64_t across = divideUp(std::int64_t{width} * h, std::int64_t{DCTSIZE} * hMax);
        const std::int64_t down = divideUp(std::int64_t{height} * v, std::int64_t{DCTSIZE} * vMax);
        blocks += divideUp(across, h) * h * divideUp(down, v) * v;
    }
    return blocks * static_cast<std::int64_t>(sizeof(JBLOCK));
}

bool looksLikeJpeg(const std::uint8_t *data, std::size_t size)
{
    return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool decodeFileReduced(const QString &path, int minLongerSide, RowSink &sink, QString *error,
                       std::int64_t maxPixels, std::int64_t maxCoefficientBytes)
{
    QString why;
    const PosixIo::UniqueFd file = PhotoFile::open(path, &why);
    if (!file) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Input input;
    input.fd = file.get();
    return decode(input, minLongerSide, sink, error, {maxPixels, maxCoefficientBytes});
}

bool decodeDataReduced(const std::uint8_t *data, std::size_t size, int minLongerSide, RowSink &sink,
                       QString *error, std::int64_t maxPixels, std::int64_t maxCoefficientBytes)
{
    if (!looksLikeJpeg(data, size)) {
        setError(error, QStringLiteral("not a JPEG stream"));
        return false;
    }
    Input input;
    input.data = data;
    input.size = size;
    return decode(input, minLongerSide, sink, error, {maxPixels, maxCoefficientBytes});
}

std::optional<DecodeResult> decodeReduced(const std::uint8_t *data, std::size_t size,
                                          int minLongerSide, QString *error, std::int64_t maxPixels,
                                          std::int64_t maxCoefficientBytes)
{
    CollectingSink sink;
    if (!decodeDataReduced(data, size, minLongerSide, sink, error, maxPixels,
                           maxCoefficientBytes)) {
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
