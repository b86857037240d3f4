/*
 * Runs one blocking HTTP or HTTPS exchange on a libcurl easy handle made for it and released with
 * it. perform() builds the header list and sets the options; while curl works, it calls back into
 * takeHeader(), writeBody() and progress(), which share one Sink on perform()'s stack. The
 * callbacks gather the body, hold the size limits and watch the abort flag, and they stop the
 * exchange by what they return. Afterwards the flags in the Sink tell perform() whether a stopped
 * exchange still counts as an answer.
 */
#include "upload/CurlTransport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

struct Sink
{
    QByteArray body;
    // One byte above the caller's maximum, so that a body of exactly the maximum passes uncut and
    // a longer one can be told by its size.
    qsizetype limit = 0;
    bool cut = false;
    bool bodyStarted = false;
    // Runs on across interim answers without a reset, so the limit holds for all the heads of an
    // exchange together.
    qsizetype headBytes = 0;
    qsizetype headLimit = 0;
    bool headTooLarge = false;
    const std::atomic_bool *abort = nullptr;
};

// Called with each whole status or header line (of every answer head, interim ones included).
size_t takeHeader(char *, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    sink->headBytes += static_cast<qsizetype>(size * count);
    if (sink->headBytes > sink->headLimit) {
        sink->headTooLarge = true;
        // A return value other than the bytes offered makes curl end the exchange with
        // CURLE_WRITE_ERROR.
        return 0;
    }
    return size * count;
}

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    sink->bodyStarted = true;
    const auto bytes = static_cast<qsizetype>(size * count);
    // Never negative, because the body never grows past the limit. With a limit of 1048577 and
    // 1048000 bytes held, a block of 1000 finds room for 577: those are kept and the exchange is
    // cut.
    const qsizetype room = sink->limit - sink->body.size();
    if (bytes > room) {
        // Enough has come to know the answer is too large: take no more of it.
        sink->body.append(data, room);
        sink->cut = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return size * count;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *sink = static_cast<const Sink *>(user);
    // Anything but 0 makes curl give up with CURLE_ABORTED_BY_CALLBACK, which perform() reports as
    // a transport error.
    return sink->abort && sink->abort->load() ? 1 : 0;
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlTransport::Answer CurlTransport::perform(const UploadRequest &request, const Options &options)
{
    globalInit();
    Answer answer;
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        answer.error = {CURLE_FAILED_INIT, kTransportErrorDomain,
                        QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT))};
        return answer;
    }
    CURL *curl = handle.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto addHeader = [&headers](const QByteArray &line) {
        curl_slist *grown = curl_slist_append(headers.get(), line.constData());
        if (grown) {
            (void)headers.release();
            // The grown list contains the old nodes, so ownership is given up first; reset() alone
            // would free them.
            headers.reset(grown);
        }
    };
    for (const auto &[name, value] : request.headers) {
        addHeader(name + ": " + value);
    }
    // The body goes in one piece, without waiting for a 100 Continue first.
    addHeader("Expect:");

    Sink sink;
    sink.limit = options.maxAnswerSize + 1;
    sink.headLimit = options.maxHeadSize;
    sink.abort = options.abort;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray caFile = options.caFile.toLocal8Bit();
    const auto timeout = static_cast<long>(request.timeout.count());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which do not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // A redirect is not followed: it comes back as the answer, with its 3xx status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quil-RizudEzivi");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl keeps only a pointer to the body, so request.body must stay unchanged until
        // curl_easy_perform() returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        // The explicit size lets the body contain zero bytes, as image data does; without it curl
        // would stop at the first one.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Without this curl never calls progress(), and the abort flag would go unseen.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // A cut body still counts as an answer. So does an HTTP error status such as 500: ok says only
    // that an answer came, and the caller has to look at status.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.cut)) {
        answer.ok = true;
        answer.body = std::move(sink.body);
        return answer;
    }
    // A line longer than libcurl takes never reaches takeHeader(): libcurl before 8.6 ends the
    // exchange as "out of memory" without a word of why, later ones with CURLE_TOO_LARGE. Before
    // any of the body came, either is that refusal.
    bool headRefused = code == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
    headRefused = headRefused || code == CURLE_TOO_LARGE;
#endif
    if (sink.headTooLarge || (headRefused && !sink.bodyStarted)) {
        answer.error = {kAnswerTooLarge, kTransportErrorDomain,
                        QStringLiteral("The server's answer is too large: its status and header "
                                       "lines are longer than %1 bytes.")
                            .arg(options.maxHeadSize)};
        return answer;
    }
    QString description = QString::fromUtf8(curl_easy_strerror(code));
    if (errorText[0] != '\0') {
        description += QStringLiteral(": ") + QString::fromUtf8(errorText);
    }
    answer.error = {code, kTransportErrorDomain, description};
    return answer;
}
