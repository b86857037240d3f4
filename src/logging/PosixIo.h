#pragma once

#include <QByteArray>

namespace PosixIo {

// Writes all of bytes to fd, retrying short writes and interrupted calls. False on failure, with
// errno set (EIO when the descriptor accepted nothing).
bool writeAll(int fd, const char *data, size_t size);
bool writeAll(int fd, const QByteArray &bytes);

} // namespace PosixIo
