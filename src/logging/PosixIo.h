#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>

#include <sys/stat.h>

namespace PosixIo {

// The text of an errno value, as every diagnostic line of the station gives it.
QString errorText(int code = errno);

// An open file descriptor, closed when it goes out of scope.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fFd(fd)
    {
    }
    UniqueFd(UniqueFd &&other) noexcept
        : fFd(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fFd; }
    bool isValid() const { return fFd >= 0; }
    explicit operator bool() const { return isValid(); }
    int release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }
    // Closes the descriptor held (errors ignored) and takes fd.
    void reset(int fd = -1);
    // Closes the descriptor held; false with errno set when close() reports an error (a write
    // that the file system could not finish shows up here).
    bool close();

private:
    int fFd = -1;
};

// Writes all of bytes to fd, retrying short writes and interrupted calls. False on failure, with
// errno set (EIO when the descriptor accepted nothing).
bool writeAll(int fd, const char *data, size_t size);
bool writeAll(int fd, const QByteArray &bytes);

enum class ReadResult { Complete, TooLong, Failed };

// Reads fd to its end (a pipe delivers in chunks), retrying interrupted calls, and stops as soon
// as more than limit bytes arrived: TooLong then leaves limit + 1 bytes in bytes and the rest
// unread. Failed leaves errno set.
ReadResult readAll(int fd, qsizetype limit, QByteArray *bytes);

// A size as the reasons below give it: "200 MB", "1.5 MB", "65536 bytes" (1 MB is 1,000,000).
QString sizeText(qint64 bytes);

// Opens path for reading (symbolic links followed) only when it names a regular file of at most
// maxBytes bytes, as the opened descriptor shows it: never looked at by path first, so nothing
// can be swapped in between. The open is non-blocking, so a FIFO without a writer or a device
// never holds it up, and O_NOCTTY keeps a terminal from becoming the process's; nothing is read.
// An invalid descriptor otherwise, with the reason in *why, as words that follow the path and a
// colon: "not a regular file (a FIFO)", "larger than 200 MB (2147483648 bytes)", "cannot be
// opened: No such file or directory". status gets what fstat() said of the open file.
UniqueFd openRegularFile(const QString &path, qint64 maxBytes, QString *why,
                         struct stat *status = nullptr);

// Reads the file at path whole, under the conditions of openRegularFile(); one that grows past
// maxBytes while it is read is refused as well. False with the reason in *why.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why,
                     struct stat *status = nullptr);

} // namespace PosixIo
