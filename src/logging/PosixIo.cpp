#include "logging/PosixIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace PosixIo {

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void UniqueFd::reset(int fd)
{
    if (fFd >= 0) {
        const int saved = errno;
        ::close(fFd);
        errno = saved;
    }
    fFd = fd;
}

bool UniqueFd::close()
{
    const int fd = release();
    // Linux releases the descriptor even when close() fails, so it is never retried.
    return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    return writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

ReadResult readAll(int fd, qsizetype limit, QByteArray *bytes)
{
    constexpr qsizetype kChunk = 64 * 1024;
    bytes->clear();
    qsizetype size = 0;
    while (size <= limit) {
        const qsizetype want = std::min(kChunk, limit + 1 - size);
        // Doubling keeps a large document from being copied once per chunk.
        if (size + want > bytes->capacity())
            bytes->reserve(std::min(limit + 1, std::max(2 * bytes->capacity(), size + want)));
        bytes->resize(size + want);
        const ssize_t n = ::read(fd, bytes->data() + size, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bytes->resize(size);
            return n == 0 ? ReadResult::Complete : ReadResult::Failed;
        }
        size += n;
    }
    bytes->resize(size);
    return ReadResult::TooLong;
}

} // namespace PosixIo
