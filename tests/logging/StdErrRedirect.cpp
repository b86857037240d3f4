/*
 * Redirects at the file descriptor level with dup and dup2, flushing stdio before each swap so
 * buffered text reaches the target it was written for.
 */
#include "StdErrRedirect.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

StdErrRedirect::StdErrRedirect()
{
    std::fflush(stderr);
    fSavedFd = ::dup(STDERR_FILENO);
    // mkstemp fills in the six X's in place, so fPath can only be taken from the buffer
    // afterwards.
    QByteArray name =
        QFile::encodeName(TestSupport::isolatedHome() + QStringLiteral("/stderr-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    fPath = QFile::decodeName(name);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StdErrRedirect::~StdErrRedirect()
{
    std::fflush(stderr);
    ::dup2(fSavedFd, STDERR_FILENO);
    ::close(fSavedFd);
    QFile::remove(fPath);
}

QByteArray StdErrRedirect::captured() const
{
    std::fflush(stderr);
    return TestSupport::readFile(fPath);
}

StdErrGuard::StdErrGuard()
{
    std::fflush(stderr);
    fSavedFd = ::dup(STDERR_FILENO);
}

StdErrGuard::~StdErrGuard()
{
    std::fflush(stderr);
    ::dup2(fSavedFd, STDERR_FILENO);
    ::close(fSavedFd);
}
