#include "logging/AtomicFile.h"

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <QCryptographicHash>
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
constexpr QByteArrayView kClaimTag = ".claim-";
constexpr qsizetype kClaimHashChars = 16; // hexadecimal digits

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

// The hidden claim file of the name target would get: ".NAME.claim-" and 16 hexadecimal digits
// of a hash of the whole name, case-folded. Every writer derives the same claim for the same name,
// also where the file system ignores case (FAT), and the name, cut short, shows whose it is.
QByteArray claimPathFor(const QByteArray &target)
{
    const QFileInfo info(QFile::decodeName(target));
    const QString name = info.fileName();
    const QByteArray hash =
        QCryptographicHash::hash(name.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(kClaimHashChars);
    return QFile::encodeName(
        QDir(info.path())
            .filePath(QStringLiteral(".%1%2%3").arg(name.left(kTemporaryNameChars),
                                                    QLatin1StringView(kClaimTag.toByteArray()),
                                                    QLatin1StringView(hash))));
}

// True while the claim file at path is still the one fd holds (a cleaner that judged it left by
// a killed write may have removed it, and another writer may have made a new one since).
bool stillHolds(int fd, const QByteArray &path)
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The no-replace move of a file where neither renameat2() nor link() can refuse an existing name
// (FAT through FUSE, sshfs without its hard-link extension). Each writer first claims the name:
// it creates the name's hidden claim file beside it, which O_EXCL makes exclusive on every file
// system, shares included. Holding the claim it checks that nothing is at the name yet, renames
// plainly and gives the claim up. A name another write claims counts as taken (EEXIST), so the
// caller goes on to another name rather than waiting; a claim left by a killed write is removed
// by removeLeftoverTemporaries() once it is a minute old.
bool claimedRename(const QByteArray &from, const QByteArray &to)
{
    const QByteArray claim = claimPathFor(to);
    const PosixIo::UniqueFd held(
        ::open(claim.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held)
        return false;
    int code = 0;
    struct stat st
    {
    };
    if (::lstat(to.constData(), &st) == 0)
        code = EEXIST;
    else if (errno != ENOENT)
        code = errno;
    else if (!stillHolds(held.get(), claim))
        code = EEXIST; // the claim was lost: another write may hold the name now
    else if (::rename(from.constData(), to.constData()) != 0)
        code = errno;
    if (stillHolds(held.get(), claim))
        ::unlink(claim.constData());
    errno = code;
    return code == 0;
}

// Errors of link() on a file system that has no hard links at all (FUSE turns ENOSYS into
// EPERM), as opposed to one that refuses this link.
bool withoutHardLinks(int code)
{
    return code == EPERM || code == ENOSYS || code == EOPNOTSUPP;
}

// Errors of fchmod() on a file system whose permissions are its own (FAT through FUSE, some
// shares): the file keeps the mode it was made with.
bool withoutPermissions(int code)
{
    return code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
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
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (!withoutHardLinks(errno))
        return false;
    return claimedRename(from, to);
}

bool syncFolder(const QString &folder)
{
    PosixIo::UniqueFd fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool isClaimName(const QByteArray &name)
{
    const qsizetype tail = kClaimTag.size() + kClaimHashChars;
    if (name.size() < 2 + tail || !name.startsWith('.') ||
        QByteArrayView(name).sliced(name.size() - tail, kClaimTag.size()) != kClaimTag)
        return false;
    const QByteArrayView hash = QByteArrayView(name).last(kClaimHashChars);
    return std::all_of(hash.begin(), hash.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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
    // The file system's own idea of the time: its clock set the folder's last change, which no
    // claim in the folder can be younger than. A share's clock may be far from this machine's.
    struct stat folderSt
    {
    };
    const std::time_t folderChanged =
        ::fstat(fd, &folderSt) == 0 ? folderSt.st_mtim.tv_sec : std::time_t(0);
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        const bool claim = isClaimName(name);
        struct stat st
        {
        };
        if ((!claim && !isTemporaryName(name)) ||
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString path = QDir(folder).filePath(QFile::decodeName(name));
        if (claim) {
            // A claim lives for one rename. No lock tells a live one: where claims are made at
            // all, the folder is often a share, which shows a machine no other machine's locks.
            if (folderChanged - st.st_mtim.tv_sec <= olderThanSeconds)
                continue;
        } else if (now - st.st_mtim.tv_sec <= olderThanSeconds) {
            if (removeWhenNoWriteHoldsIt(fd, entry->d_name, st))
                diagWarning(QStringLiteral("%1: removed %2, left by a write that never ended")
                                .arg(who, path));
            continue;
        }
        if (::unlinkat(fd, entry->d_name, 0) == 0) {
            diagWarning(
                QStringLiteral("%1: removed %2, left by a write that never ended").arg(who, path));
        } else {
            diagError(QStringLiteral("%1: cannot remove %2, left by a write that never ended: %3")
                          .arg(who, path, PosixIo::errorText()));
        }
    }
    ::closedir(entries);
}

std::optional<Temporary> Temporary::write(const QString &target, const QByteArray &bytes,
                                          mode_t mode, QString *error)
{
    return write(
        target,
        [&target, &bytes](int fd, QString *why) {
            if (PosixIo::writeAll(fd, bytes))
                return true;
            *why = QStringLiteral("cannot write %1: %2").arg(target, PosixIo::errorText());
            return false;
        },
        mode, error);
}

std::optional<Temporary> Temporary::write(const QString &target, const Fill &fill, mode_t mode,
                                          QString *error)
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
    QString why;
    if (!fill(fd.get(), &why))
        return failWith(why);
    // Where the file system has no permissions of its own to set, the file keeps mkostemp()'s
    // owner-only mode, never more open than asked.
    if (::fchmod(fd.get(), mode) != 0 && !withoutPermissions(errno))
        return failWith(
            QStringLiteral("cannot set the mode of %1: %2").arg(target, PosixIo::errorText()));
    // The rename must not reach the disk before the contents do.
    if (::fsync(fd.get()) != 0)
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
