#pragma once

#include <QByteArray>

namespace PosixIo {

// Writes all of bytes to fd, retrying short writes and interrupted calls. False on failure, with
// errno set (EIO when the descriptor accepted nothing).
bool writeAll(int fd, const char *data, size_t size);
bool writeAll(int fd, const QByteArray &bytes);

enum class ReadResult { Complete, TooLong, Failed };

// Reads fd to its end (a pipe delivers in chunks), retrying interrupted calls, and stops as soon
// as more than limit bytes arrived: TooLong then leaves limit + 1 bytes in bytes and the rest
// unread. Failed leaves errno set.
ReadResult readAll(int fd, qsizetype limit, QByteArray *bytes);

} // namespace PosixIo
