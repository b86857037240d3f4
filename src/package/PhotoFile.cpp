/*
 * Reads and opens photos through PosixIo under one size limit held in a process-wide atomic. Each
 * call loads the limit once as it starts, so a new limit applies from the next call on.
 */
#include "package/PhotoFile.h"

#include "settings/SettingFallbacks.h"

#include <atomic>

namespace {

std::atomic<qint64> gMaxBytes{SettingFallbacks::kDefaultMaxPhotoFileSize};

} // namespace

namespace PhotoFile {

qint64 maxBytes()
{
    // Relaxed order is enough because no other data is published together with the number.
    return gMaxBytes.load(std::memory_order_relaxed);
}

void setMaxBytes(qint64 bytes)
{
    gMaxBytes.store(bytes > 0 ? bytes : SettingFallbacks::kDefaultMaxPhotoFileSize,
                    std::memory_order_relaxed);
}

std::optional<QByteArray> read(const QString &path, QString *why, struct stat *status)
{
    QByteArray bytes;
    if (!PosixIo::readRegularFile(path, maxBytes(), &bytes, why, status)) {
        return std::nullopt;
    }
    return bytes;
}

PosixIo::UniqueFd open(const QString &path, QString *why, struct stat *status)
{
    return PosixIo::openRegularFile(path, maxBytes(), why, status);
}

} // namespace PhotoFile
