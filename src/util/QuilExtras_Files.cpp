/*
 * Creates folders, sets permission bits, builds dated and numbered paths, and orders item maps by
 * date. createDirectoryIfMissing() walks a path from the root and hands each missing level to
 * makeOneFolder(), which finishes through setPermissionInC(). The day in a working folder path
 * comes from computeCurrentDaysFolderString2() by way of getTodaysDateAsString(). The beep hook is
 * the state shared here: seamMutex() guards it, and beep() copies it out before calling it.
 */
#include "util/QuilExtras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "logging/AppPaths.h"
#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex &seamMutex()
{
    static std::mutex m;
    return m;
}

// Built on first use. The reference must be read or written with seamMutex() held.
QuilExtras::BeepFunction &beepRef()
{
    static QuilExtras::BeepFunction beep;
    return beep;
}

void beep()
{
    QuilExtras::BeepFunction hook;
    {
        // The lock ends with this block, before the hook is called: a hook that calls
        // setBeepFunction() would otherwise deadlock on this non-recursive mutex.
        std::lock_guard lock(seamMutex());
        hook = beepRef();
    }
    if (hook)
        hook();
}

// The nine permission bits of st_mode replaced, everything else kept.
mode_t withPermissionBits(mode_t current, mode_t bits)
{
    // Example: a folder of mode 041777 given 0755 becomes 041755, so the file type and the sticky
    // bit survive.
    return static_cast<mode_t>((current & ~static_cast<mode_t>(0777)) | (bits & 0777));
}

// mkdir of one folder, then its mode set to exactly 0777: mkdir alone would be cut by the umask.
bool makeOneFolder(const QByteArray &path, QString *error)
{
    if (::mkdir(path.constData(), 0777) != 0) {
        // Kept at once, because the stat() below may overwrite errno.
        const int code = errno;
        struct stat st
        {
        };
        // stat() follows links, so a link to a folder passes as a folder here.
        if (code == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return true; // made by someone else meanwhile
        *error = QStringLiteral("mkdir [%1] failed: %2 (errno %3)")
                     .arg(QFile::decodeName(path), PosixIo::errorText(code))
                     .arg(code);
        return false;
    }
    if (!QuilExtras::setPermissionInC(path.constData(), 0777)) {
        *error =
            QStringLiteral("chmod 0777 of new folder [%1] failed").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

// Path without its last extension and the extension, the way the station names numbered copies:
// the extension follows the last point of the last component, unless that point starts the name.
void splitExtension(const QString &path, QString *stem, QString *extension)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // "/a/b.tar.gz" splits into "/a/b.tar" and "gz". In "/a/.profile" the point directly follows
    // the slash, so the whole path is the stem; in "/a.d/file" the last point lies before the
    // slash, with the same result. Without a slash, lastIndexOf() gives -1 and the point must be
    // past index 0.
    if (dot > slash + 1) {
        *stem = path.left(dot);
        *extension = path.mid(dot + 1);
    } else {
        *stem = path;
        extension->clear();
    }
}

QDateTime lastModDate(const QVariantMap &d)
{
    const QVariant v = d.value(QStringLiteral("lastModDate"));
    // The stored type must be QDateTime itself. A date held as text is not converted and counts as
    // no date.
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    return {};
}

} // namespace

namespace QuilExtras {

void setBeepFunction(BeepFunction hook)
{
    // An empty function switches the beep off.
    std::lock_guard lock(seamMutex());
    beepRef() = std::move(hook);
}

bool createDirectoryIfMissing(const QString &path, QString *reason)
{
    if (path.isEmpty()) {
        diagWarning(QStringLiteral("createDirectoryIfMissing => no path given"));
        if (reason)
            *reason = QStringLiteral("no path given");
        return false;
    }
    const QFileInfo info(path);
    if (info.exists() && info.isDir()) {
        // A folder that is already there gets mode 0777 as well, and the result of that change
        // does not affect the answer.
        setPermission(path, 0777);
        return true;
    }

    // Walk down from the root, making each missing level.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    QString error;
    for (const QString &part : parts) {
        // For "/a/b/c" this gives "/a", "/a/b" and "/a/b/c" in turn, so a parent exists before its
        // child is made.
        current += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(current);
        struct stat st
        {
        };
        if (::stat(encoded.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            error = QStringLiteral("[%1] exists and is not a folder").arg(current);
            // The first failure ends the walk; levels made before it stay in place. A non-empty
            // error text is what marks the failure below.
            break;
        }
        if (!makeOneFolder(encoded, &error))
            break;
    }
    if (!error.isEmpty()) {
        diagError(QStringLiteral("createDirectoryIfMissing => unable to create [%1]: %2")
                      .arg(path, error));
        if (reason)
            *reason = error;
        return false;
    }
    return true;
}

bool setPermission(const QString &path, mode_t bits)
{
    return setPermissionInC(QFile::encodeName(path).constData(), bits);
}

bool setPermissionInC(const char *path, mode_t bits)
{
    struct stat st
    {
    };
    // The current mode is needed first, since withPermissionBits() keeps the bits outside 0777.
    if (path == nullptr || ::stat(path, &st) != 0) {
        std::printf("\nsetPermission => Unable to get info on itemPath = [%s]!!!\n",
                    path ? path : "(null)");
        std::fflush(stdout);
        return false;
    }
    const int result = ::chmod(path, withPermissionBits(st.st_mode, bits));
    if (result != 0) {
        std::printf(
            "setPermission => chmod newFolderMode FAILED with errorCode = [%i] = [0x%04x]\n",
            result, static_cast<unsigned>(result));
        std::fflush(stdout);
        return false;
    }
    return true;
}

QString computeCurrentDaysFolderString2(qint16 hours, qint16 minutes)
{
    // Hours and minutes are subtracted from now, so the day changes that much after midnight. With
    // 3 and 0 the offset is 10800 seconds: 02:30 on 5 March becomes 23:30 on 4 March and still
    // counts as the 4th.
    const qint64 offset = qint64(hours) * 3600 + qint64(minutes) * 60;
    const QDateTime moment = Clock::now().toLocalTime().addSecs(-offset);
    if (!moment.isValid()) {
        diagWarning(QStringLiteral("computeCurrentDaysFolderString2 => no valid time to format"));
        return {};
    }
    return moment.toString(QStringLiteral("yyyy-MM-dd"));
}

QString getTodaysDateAsString()
{
    // The day turns at 03:00 local time, so work that runs past midnight stays under the date it
    // began on.
    const QString day = computeCurrentDaysFolderString2(3, 0);
    if (day.isEmpty()) {
        diagError(QStringLiteral("getTodaysDateAsString => unable to compute the day string"));
        return {};
    }
    return day;
}

void revealItemInFinder(const QString &path)
{
    const QString expanded = AppPaths::expandTilde(path);
    const QFileInfo info(expanded);
    if (expanded.isEmpty() || !info.exists() || !info.isDir()) {
        // Also reached for a path that names a plain file, since a folder is required.
        beep();
        diagWarning(QStringLiteral("User Needs to Select a Valid Existing Folder..."));
        return;
    }
    // An absolute path starts with a slash, so the script cannot mistake it for an option. The
    // call returns after the script has ended.
    runShellScript(QStringLiteral("revealInFinder.sh"), QStringList{info.absoluteFilePath()});
}

QString numberedFilePath(const QString &path, int n)
{
    QString stem;
    QString extension;
    splitExtension(path, &stem, &extension);
    // "/a/b.txt" with 2 gives "/a/b 2.txt". The three texts go into one arg() call, so a percent
    // sequence inside a file name is not taken as a placeholder.
    return QStringLiteral("%1 %2.%3").arg(stem, QString::number(n), extension);
}

QString createSafeFilePathFromBase(const QString &path,
                                   const std::function<bool(const QString &)> &alsoTaken)
{
    const auto free = [&alsoTaken](const QString &candidate) {
        const QFileInfo info(candidate);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
        // alsoTaken may be empty; when set, it can refuse names that are not on disk.
        return !info.exists() && !info.isSymLink() && !(alsoTaken && alsoTaken(candidate));
    };
    if (free(path))
        return path;
    // Tries "name 1", "name 2" and so on without an upper bound, so alsoTaken must accept some
    // name in the end. Nothing is created here: asking twice without writing gives the same path.
    for (int n = 1;; ++n) {
        const QString candidate = numberedFilePath(path, n);
        if (free(candidate))
            return candidate;
    }
}

QString getWorkingDirectoryPath(const QString &name)
{
    return AppPaths::executableDir() + QLatin1Char('/') + name + QLatin1Char('/') +
           getTodaysDateAsString();
}

std::weak_ordering mySortByDateAscending(const QVariantMap &a, const QVariantMap &b)
{
    const QDateTime left = lastModDate(a);
    const QDateTime right = lastModDate(b);
    // An invalid date sorts before a valid one, and two invalid dates are equivalent. This keeps
    // the ordering consistent for items without a date.
    if (!left.isValid() || !right.isValid())
        return left.isValid() <=> right.isValid();
    const qint64 l = left.toMSecsSinceEpoch();
    const qint64 r = right.toMSecsSinceEpoch();
    return l <=> r;
}

std::weak_ordering mySortByDate(const QVariantMap &a, const QVariantMap &b)
{
    return mySortByDateAscending(a, b);
}

std::weak_ordering mySortByDateDescending(const QVariantMap &a, const QVariantMap &b)
{
    // Swapping the arguments reverses the whole order, so items without a date come last here.
    return mySortByDateAscending(b, a);
}

} // namespace QuilExtras
