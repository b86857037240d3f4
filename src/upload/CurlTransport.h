#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

#include "upload/UploadError.h"
#include "upload/UploadRequest.h"

// The one place that talks to libcurl: one blocking exchange on the calling thread. TLS
// certificates and host names are always verified; curl's verbose output is never on, so nothing
// of the request (the password is in its body) reaches standard error.
namespace CurlTransport {

// The code of an answer refused as too large before its body: the code libcurl 8.6 and later
// give that failure themselves (CURLE_TOO_LARGE), in the transport error domain.
inline constexpr qlonglong kAnswerTooLarge = 100;

struct Options
{
    // A CA file to trust instead of the system's store; empty for the system's store.
    QString caFile;
    // Answers are read up to this many bytes and one more; the rest is not taken.
    qsizetype maxAnswerSize = 1024 * 1024;
    // The status line and header lines together are taken up to this many bytes; more, or a
    // single line longer than libcurl takes (CURL_MAX_HTTP_HEADER, 100 KiB), fails the exchange
    // with kAnswerTooLarge ("The server's answer is too large: ...", naming this limit).
    qsizetype maxHeadSize = 64 * 1024;
    // When set and turned true, the exchange ends as soon as curl next looks at it.
    const std::atomic_bool *abort = nullptr;
};

struct Answer
{
    bool ok = false;
    long status = 0;
    // The body, cut to maxAnswerSize + 1 bytes when the server sent more.
    QByteArray body;
    UploadError error; // when !ok
};

Answer perform(const UploadRequest &request, const Options &options);

} // namespace CurlTransport
