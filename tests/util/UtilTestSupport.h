/*
 * Gives the tests small file helpers and two scope guards over process-wide settings. TempPrefix
 * and FixedNow set an override when constructed and replace it with an empty value when destroyed.
 * They therefore do not nest: the end of an inner guard also drops the value of the outer one.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "logging/AppPaths.h"
#include "logging/Clock.h"
#include "util/QuilExtras.h"

#include <sys/stat.h>

namespace UtilTest {

inline mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a link reports its own mode. Zero means the path could not
    // be read.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

inline bool writeExecutable(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    // Closed first, since Linux refuses to execute a file that is still open for writing.
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// A throw-away install prefix: AppPaths (and so the libexec folder) points into it while it lives.
class TempPrefix
{
public:
    TempPrefix() { AppPaths::setPrefixForTesting(fDir.path()); }
    ~TempPrefix() { AppPaths::setPrefixForTesting(QString()); }
    TempPrefix(const TempPrefix &) = delete;
    TempPrefix &operator=(const TempPrefix &) = delete;

    QString path() const { return fDir.path(); }
    QString libexec(const QString &name) const { return AppPaths::libexecDir() + '/' + name; }
    bool addScript(const QString &name, const QByteArray &text) const
    {
        return writeExecutable(libexec(name), text);
    }

private:
    QTemporaryDir fDir;
};

// Fixes QuilExtras' "now" while it lives.
class FixedNow
{
public:
    explicit FixedNow(const QDateTime &moment) { Clock::setFixedForTesting(moment); }
    ~FixedNow() { Clock::setFixedForTesting(QDateTime()); }
    FixedNow(const FixedNow &) = delete;
    FixedNow &operator=(const FixedNow &) = delete;
};

inline QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

} // namespace UtilTest
