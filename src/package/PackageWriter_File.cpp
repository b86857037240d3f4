#include "package/PackageWriter.h"

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/ExivAdapter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "util/QuilExtras.h"

namespace {

// Names tried after the asked one before giving up: far more than packages in one second.
constexpr int kMaxNameAttempts = 1000;
// Characters of the package name kept in its temporary name (at most 4 bytes each).
constexpr int kTemporaryNameChars = 48;

// A temporary file older than this was left by a write that never ended (killed by the file-size
// limit, a crash, a power cut): a write takes well under a second.
constexpr std::time_t kLeftoverAgeSeconds = 60;
constexpr std::string_view kTemporaryTag = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6; // mkstemp's XXXXXX

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Moves from into place at to unless something is already there (EEXIST then). File systems
// without the no-replace rename get a hard link, which refuses an existing name just the same.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    if (::link(from.constData(), to.constData()) != 0) {
        return false;
    }
    ::unlink(from.constData());
    return true;
}

// True for the names writeNewFile() gives its temporary files: ".NAME.tmp-" and six letters or
// digits.
bool isTemporaryName(std::string_view name)
{
    const std::size_t tail = kTemporaryTag.size() + kTemporaryRandomChars;
    if (name.size() < 2 + tail || name.front() != '.' ||
        name.substr(name.size() - tail, kTemporaryTag.size()) != kTemporaryTag) {
        return false;
    }
    const std::string_view random = name.substr(name.size() - kTemporaryRandomChars);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// True when no write holds the temporary file name in folderFd (each holds a lock on its file
// from creation to rename): its writer has ended without finishing, killed or crashed. The file
// is then removed while this lock is held, so a writer that has just made it and is waiting for
// its own lock finds it gone and starts again (see lockedTemporary()).
bool removeWhenNoWriteHoldsIt(int folderFd, const char *name, const struct stat &st)
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat opened
    {
    };
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                         opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                         ::unlinkat(folderFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

// Removes from folder the temporary files of earlier writes that never ended, so they do not pile
// up in a folder the uploader shares: those no write holds, and those older than a minute
// whatever their lock says (a file system without locks). Every other one belongs to a write in
// progress and stays.
void removeLeftoverTemporaries(const QString &folder)
{
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return;
    }
    DIR *entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent *entry = ::readdir(entries)) {
        struct stat st
        {
        };
        if (!isTemporaryName(entry->d_name) ||
            ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        const QString path = QDir(folder).filePath(QFile::decodeName(entry->d_name));
        if (now - st.st_mtim.tv_sec <= kLeftoverAgeSeconds) {
            if (removeWhenNoWriteHoldsIt(folderFd, entry->d_name, st)) {
                diag(QStringLiteral("PackageWriter: removed %1, left by a write that never ended")
                         .arg(path));
            }
            continue;
        }
        if (::unlinkat(folderFd, entry->d_name, 0) == 0) {
            diag(QStringLiteral("PackageWriter: removed %1, left by a write that never ended")
                     .arg(path));
        } else {
            diag(QStringLiteral("PackageWriter: cannot remove %1, left by a write that never "
                                "ended: %2")
                     .arg(path, errnoText()));
        }
    }
    ::closedir(entries);
}

// Makes the temporary file from the template and takes the lock that tells removeLeftover-
// Temporaries() a write holds it. A file removed between the two (a cleaner saw it unlocked) is
// made again.
int lockedTemporary(QByteArray *temporary)
{
    const QByteArray pattern = *temporary;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        *temporary = pattern;
        const int fd = ::mkstemp(temporary->data());
        if (fd < 0) {
            return -1;
        }
        // Where locks are not supported the age rule alone applies.
        if (::flock(fd, LOCK_EX) != 0) {
            return fd;
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &held) == 0 && ::lstat(temporary->constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes bytes under a hidden temporary name in the target's folder (one the uploader never
// picks up), flushes it to the disk and moves it to the first free name from wanted on. On any
// failure the temporary file is removed and nothing is left behind; what a killed write left is
// removed by the next one into the folder.
std::optional<QString> writeNewFile(const QByteArray &bytes, const QString &wanted, QString *error)
{
    const QFileInfo info(wanted);
    const QString folder = info.absolutePath();
    removeLeftoverTemporaries(folder);
    // Only the start of the name, so a package name near the file system's limit still has room
    // for the temporary one.
    QByteArray temporary = QFile::encodeName(QDir(folder).filePath(
        QStringLiteral(".%1.tmp-XXXXXX").arg(info.fileName().left(kTemporaryNameChars))));
    const int fd = lockedTemporary(&temporary);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(folder, errnoText());
        return std::nullopt;
    }
    const auto discard = [&](const QString &what) {
        *error = QStringLiteral("%1 %2: %3").arg(what, wanted, errnoText());
        ::close(fd);
        ::unlink(temporary.constData());
        return std::nullopt;
    };
    if (!PosixIo::writeAll(fd, bytes)) {
        return discard(QStringLiteral("cannot write"));
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        return discard(QStringLiteral("cannot flush"));
    }
    if (::close(fd) != 0) {
        *error = QStringLiteral("cannot close %1: %2").arg(wanted, errnoText());
        ::unlink(temporary.constData());
        return std::nullopt;
    }

    QString target = QFileInfo(wanted).absoluteFilePath();
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        if (renameNoReplace(temporary, QFile::encodeName(target))) {
            syncFolder(folder);
            return target;
        }
        if (errno != EEXIST) {
            break;
        }
        target = QuilExtras::createSafeFilePathFromBase(QFileInfo(wanted).absoluteFilePath());
    }
    *error = QStringLiteral("cannot put the file in place at %1: %2").arg(target, errnoText());
    ::unlink(temporary.constData());
    return std::nullopt;
}

} // namespace

void PackageWriter::removeTemporariesOfEndedWrites(const QString &folder)
{
    removeLeftoverTemporaries(folder);
}

bool PackageWriter::embedObjects(const QVariantMap &embeddingDict, const QByteArray &jpegData,
                                 const QString &path, QString *error)
{
    const auto failWith = [&](const QString &reason) {
        if (error) {
            *error = reason;
        }
        return fail(reason);
    };
    if (jpegData.isEmpty() || path.isEmpty()) {
        return failWith(QStringLiteral("embedObjects: no JPEG data or no path"));
    }
    QString why;
    const std::optional<QString> comment =
        RENVIX_XMLinEXIF::commentTextForPropertyListObject(embeddingDict, &why);
    if (!comment) {
        return failWith(why);
    }
    // The pixels were just encoded upright, so the block says so and nothing else is carried.
    ExivAdapter::CommentOptions options;
    options.upright = true;
    const QByteArray package = ExivAdapter::withUserComment(jpegData, *comment, options);
    if (package.isEmpty()) {
        return failWith(QStringLiteral("the guest data (%1 characters) cannot be stored in the "
                                       "EXIF user comment")
                            .arg(comment->size()));
    }
    const std::optional<QString> written = writeNewFile(package, path, &why);
    if (!written) {
        return failWith(why);
    }
    fLastWrittenPath = *written;
    return true;
}
