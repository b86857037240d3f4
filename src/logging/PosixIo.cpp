/*
 * Wraps POSIX descriptor calls so that callers get whole reads and writes, automatic closing and a
 * reason in words. readRegularFile() relies on openRegularFile() for the type and size checks,
 * then reads through the same descriptor and enforces the limit again. Failures travel either as
 * errno, which UniqueFd takes care to preserve, or as text built from errno at once.
 */
#include "logging/PosixIo.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What the file type of a status is, for a refusal.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of type %1").arg(mode & S_IFMT, 0, 8);
}

} // namespace

namespace PosixIo {

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void UniqueFd::reset(int fd)
{
    if (fFd >= 0) {
        // close() may overwrite errno, and a descriptor often goes out of scope just before the
        // caller reads the error of an earlier call.
        const int saved = errno;
        ::close(fFd);
        errno = saved;
    }
    fFd = fd;
}

bool UniqueFd::close()
{
    // Released first, so the destructor cannot close the same number again. Holding nothing counts
    // as success.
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
            // write() sets no errno when it returns 0, so one is supplied for the caller.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // After a short write only the rest is sent: if 4 of 10 bytes went out, the next call
        // starts at byte 4 with 6 left.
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
        // One byte beyond the limit tells full from too long. With limit 10, the first read asks
        // for 11: if 10 arrive, the next asks for 1 and gets the end; if 11 arrive, the loop
        // stops.
        const qsizetype want = std::min(kChunk, limit + 1 - size);
        // Doubling keeps a large document from being copied once per chunk.
        if (size + want > bytes->capacity())
            bytes->reserve(std::min(limit + 1, std::max(2 * bytes->capacity(), size + want)));
        // The array is longer than its valid data until the read returns, so each exit trims it
        // back to size.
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

QString sizeText(qint64 bytes)
{
    constexpr qint64 kMegabyte = 1000 * 1000;
    // Only whole tenths of a megabyte are shortened: 1,500,000 gives "1.5 MB", but 1,550,000 gives
    // "1550000 bytes".
    if (bytes >= kMegabyte && bytes % (kMegabyte / 10) == 0)
        return QStringLiteral("%1 MB").arg(
            QString::number(double(bytes) / kMegabyte, 'f', bytes % kMegabyte == 0 ? 0 : 1));
    return QStringLiteral("%1 bytes").arg(bytes);
}

UniqueFd openRegularFile(const QString &path, qint64 maxBytes, QString *why, struct stat *status)
{
    // The reason is built before the caller's descriptor is closed, so it describes the call that
    // failed.
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return UniqueFd();
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("no path"));
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd;
    do {
        fd.reset(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd)
        return refuse(QStringLiteral("cannot be opened: ") + errorText());
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        return refuse(QStringLiteral("cannot be looked at: ") + errorText());
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("not a regular file (%1)").arg(kindOf(st.st_mode)));
    if (st.st_size > maxBytes)
        return refuse(QStringLiteral("larger than %1 (%2 bytes)")
                          .arg(sizeText(maxBytes))
                          .arg(static_cast<qint64>(st.st_size)));
    // The flag was for the open only: reads of the file wait for the disk as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(QStringLiteral("cannot be read: ") + errorText());
    if (status)
        *status = st;
    return fd;
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why,
                     struct stat *status)
{
    bytes->clear();
    // A limit a buffer can hold one byte more than.
    maxBytes = std::clamp<qint64>(maxBytes, 0, std::numeric_limits<qsizetype>::max() / 2);
    struct stat st
    {
    };
    const UniqueFd fd = openRegularFile(path, maxBytes, why, &st);
    if (!fd)
        return false;
    constexpr qsizetype kChunk = 1024 * 1024;
    // One byte more than the size the file had when it was opened shows one that grew since.
    bytes->resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype size = 0;
    for (;;) {
        // Growth stops at maxBytes + 1, so a full buffer of that length proves the file too long.
        // Otherwise the new buffer is at least one byte larger; a read into no room would return 0
        // and pass for the end of the file.
        if (size == bytes->size()) {
            if (size > maxBytes)
                break;
            bytes->resize(std::min<qsizetype>(maxBytes + 1, std::max(2 * size, size + kChunk)));
        }
        const ssize_t n =
            ::read(fd.get(), bytes->data() + size, static_cast<size_t>(bytes->size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Taken before anything else can change errno.
            const QString reason = QStringLiteral("cannot be read: ") + errorText();
            bytes->clear();
            if (why)
                *why = reason;
            return false;
        }
        if (n == 0)
            break;
        size += n;
    }
    if (size > maxBytes) {
        bytes->clear();
        if (why)
            *why = QStringLiteral("larger than %1 (it grew while it was read)")
                       .arg(sizeText(maxBytes));
        return false;
    }
    bytes->resize(size);
    // Set only on success, and as of the open: st_size can differ from the number of bytes read.
    if (status)
        *status = st;
    return true;
}

} // namespace PosixIo
