/*
 * Reads the /proc/self/exe link into a fixed buffer.
 */
#include "logging/ObjectAdditions.h"

#include <climits>
#include <unistd.h>

namespace ObjectAdditions {

QString pathToSelf()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink() cuts a long path without an error, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return QString();
    return QString::fromUtf8(buffer, static_cast<qsizetype>(n));
}

} // namespace ObjectAdditions
