#pragma once

#include <QByteArray>
#include <QString>

// Points file descriptor 2 at a scratch file in the isolated home while it lives and puts the
// original standard error back afterwards, so the test runner still prints.
class StdErrRedirect
{
public:
    StdErrRedirect();
    ~StdErrRedirect();
    StdErrRedirect(const StdErrRedirect &) = delete;
    StdErrRedirect &operator=(const StdErrRedirect &) = delete;

    // Everything written to standard error since construction.
    QByteArray captured() const;

private:
    int fSavedFd = -1;
    QString fPath;
};

// Only saves standard error and restores it, for code that redirects it on its own.
class StdErrGuard
{
public:
    StdErrGuard();
    ~StdErrGuard();
    StdErrGuard(const StdErrGuard &) = delete;
    StdErrGuard &operator=(const StdErrGuard &) = delete;

private:
    int fSavedFd = -1;
};
