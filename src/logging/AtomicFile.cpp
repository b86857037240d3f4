#include "logging/AtomicFile.h"

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// Characters of the target's name kept in its temporary name (at most 4 bytes each), so a name
// near the file system's limit still has room for the temporary one.
constexpr int kTemporaryNameChars = 48;
constexpr QByteArrayView kTemporaryTag = ".tmp-";
constexpr qsizetype kTemporaryRandomChars = 6; // mkstemp's XXXXXX

std::atomic<RenameAt2> gRenameAt2{nullptr};

int callRenameAt2(const char *from, const char *to, unsigned int flags)
{
    const RenameAt2 seam = gRenameAt2.load();
    return seam ? seam(AT_FDCWD, from, AT_FDCWD, to, flags)
                : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// The no-replace move of a folder where renameat2() cannot refuse: an empty folder made under the
// name reserves it (mkdir never replaces), and rename() may replace an empty folder.
bool moveFolderIntoReservation(const char *from, const char *to)
{
    if (::mkdir(to, 0700) != 0)
        return false;
    if (::rename(from, to) == 0)
        return true;
    const int code = errno;
    ::rmdir(to);
    errno = code;
    return false;
}

// Removes the temporary name in folderFd when no write holds it: its writer ended without
// finishing. The removal happens under the lock, so a writer that has just made the file and
// waits for its own lock finds it gone and makes another (see lockedTemporary()).
bool removeWhenNoWriteHoldsIt(int folderFd, const char *name, const struct stat &st)
{
    PosixIo::UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat opened
    {
    };
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &opened) == 0 &&
           opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
           ::unlinkat(folderFd, name, 0) == 0;
}

// A new temporary file: the descriptor the bytes go through, and a second, read-only one that
// holds the lock telling removeLeftoverTemporaries() a write owns the file. The lock outlives the
// writing descriptor, so the file is closed for writing under its temporary name (a watcher of
// the folder never sees a write under the final name) and still held while it is renamed.
struct LockedTemporary
{
    PosixIo::UniqueFd write;
    PosixIo::UniqueFd lock;
};

// Makes the temporary file from the template in *path and takes its lock. A file removed between
// the two (a cleaner saw it unlocked) is made again.
std::optional<LockedTemporary> lockedTemporary(QByteArray *path)
{
    const QByteArray pattern = *path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = pattern;
        LockedTemporary made;
        made.write = PosixIo::UniqueFd(::mkostemp(path->data(), O_CLOEXEC));
        if (!made.write)
            return std::nullopt;
        made.lock = PosixIo::UniqueFd(::open(path->constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // Where locks are not supported the age rule alone applies.
        if (!made.lock || ::flock(made.lock.get(), LOCK_EX) != 0)
            return made;
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(made.write.get(), &held) == 0 && ::lstat(path->constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return made;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (callRenameAt2(from.constData(), to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat st
    {
    };
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return moveFolderIntoReservation(from.constData(), to.constData());
    // link() refuses an existing name and, without AT_SYMLINK_FOLLOW, links a symbolic link
    // itself.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

bool syncFolder(const QString &folder)
{
    PosixIo::UniqueFd fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool isTemporaryName(const QByteArray &name)
{
    const qsizetype tail = kTemporaryTag.size() + kTemporaryRandomChars;
    if (name.size() < 2 + tail || !name.startsWith('.') ||
        QByteArrayView(name).sliced(name.size() - tail, kTemporaryTag.size()) != kTemporaryTag)
        return false;
    const QByteArrayView random = QByteArrayView(name).last(kTemporaryRandomChars);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

void removeLeftoverTemporaries(const QString &folder, int olderThanSeconds, const QString &who)
{
    PosixIo::UniqueFd folderFd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        return;
    DIR *entries = ::fdopendir(folderFd.get());
    if (!entries)
        return;
    const int fd = folderFd.release(); // closedir() closes it
    const std::time_t now = std::time(nullptr);
    while (const dirent *entry = ::readdir(entries)) {
        struct stat st
        {
        };
        if (!isTemporaryName(QByteArray(entry->d_name)) ||
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString path = QDir(folder).filePath(QFile::decodeName(entry->d_name));
        if (now - st.st_mtim.tv_sec <= olderThanSeconds) {
            if (removeWhenNoWriteHoldsIt(fd, entry->d_name, st))
                diag(QStringLiteral("%1: removed %2, left by a write that never ended")
                         .arg(who, path));
            continue;
        }
        if (::unlinkat(fd, entry->d_name, 0) == 0) {
            diag(QStringLiteral("%1: removed %2, left by a write that never ended").arg(who, path));
        } else {
            diag(QStringLiteral("%1: cannot remove %2, left by a write that never ended: %3")
                     .arg(who, path, PosixIo::errorText()));
        }
    }
    ::closedir(entries);
}

std::optional<Temporary> Temporary::write(const QString &target, const QByteArray &bytes,
                                          mode_t mode, QString *error)
{
    const auto failWith = [error](const QString &reason) -> std::optional<Temporary> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    QByteArray path = QFile::encodeName(QDir(folder).filePath(
        QStringLiteral(".%1.tmp-XXXXXX").arg(info.fileName().left(kTemporaryNameChars))));
    std::optional<LockedTemporary> made = lockedTemporary(&path);
    if (!made)
        return failWith(
            QStringLiteral("cannot create a file in %1: %2").arg(folder, PosixIo::errorText()));
    PosixIo::UniqueFd fd = std::move(made->write);
    // Removes the file on every early return; holds its lock until it is moved.
    Temporary temporary(folder, path, std::move(made->lock));
    if (!PosixIo::writeAll(fd.get(), bytes))
        return failWith(QStringLiteral("cannot write %1: %2").arg(target, PosixIo::errorText()));
    // The rename must not reach the disk before the contents do.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
        return failWith(QStringLiteral("cannot flush %1: %2").arg(target, PosixIo::errorText()));
    if (!fd.close())
        return failWith(QStringLiteral("cannot close %1: %2").arg(target, PosixIo::errorText()));
    return temporary;
}

Temporary::Temporary(Temporary &&other) noexcept
    : fFolder(std::move(other.fFolder))
    , fPath(std::exchange(other.fPath, QByteArray()))
    , fLock(std::move(other.fLock))
{
}

Temporary::~Temporary()
{
    if (!fPath.isEmpty()) {
        const int saved = errno;
        ::unlink(fPath.constData());
        errno = saved;
    }
}

bool Temporary::moveTo(const QString &path, Existing existing)
{
    const QByteArray to = QFile::encodeName(path);
    const bool moved = existing == Existing::Keep
                           ? renameNoReplace(fPath, to)
                           : ::rename(fPath.constData(), to.constData()) == 0;
    if (!moved)
        return false;
    fPath.clear();
    fLock.reset();
    syncFolder(fFolder);
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode, Existing existing,
               QString *error)
{
    std::optional<Temporary> temporary = Temporary::write(path, bytes, mode, error);
    if (!temporary)
        return false;
    if (temporary->moveTo(path, existing))
        return true;
    if (error)
        *error = QStringLiteral("cannot put the file in place at %1: %2")
                     .arg(path, PosixIo::errorText());
    return false;
}

void setRenameAt2ForTesting(RenameAt2 renameAt2)
{
    gRenameAt2.store(renameAt2);
}

} // namespace AtomicFile
