#pragma once

#include <QByteArray>
#include <QString>

#include "logging/PosixIo.h"

#include <functional>
#include <optional>

#include <sys/types.h>

// The one way the station puts a file in place: the bytes go to a hidden temporary file in the
// target's own folder (".<name>.tmp-XXXXXX"), are flushed to the disk, and the temporary is then
// renamed to the target and the folder flushed too. A reader sees the old file or the whole new
// one, never a part; a failure leaves no temporary behind.
namespace AtomicFile {

// What a rename does with an item already at the target.
enum class Existing {
    Keep,    // never replaced: the move fails with EEXIST
    Replace, // replaced in one step
};

// Moves from to to unless something is already there (false with errno EEXIST then; other
// failures leave their errno). File systems without the no-replace rename get a hard link for a
// file and an empty reserved folder for a folder, which refuse an existing name just the same.
// Where there are no hard links either (FAT through FUSE, sshfs without its hard-link
// extension), a file moves under a claim of the name: a hidden claim file beside it, made with
// O_EXCL, that every writer into the folder takes before it looks at the name and renames. A name
// another write holds the claim of counts as taken (EEXIST) too.
bool renameNoReplace(const QByteArray &from, const QByteArray &to);

// Flushes the folder's entries to the disk, so a rename into it survives a power cut.
bool syncFolder(const QString &folder);

// True for the names of the temporary files this module makes: ".NAME.tmp-" and six letters or
// digits.
bool isTemporaryName(const QByteArray &name);

// True for the names of the claim files renameNoReplace() makes: ".NAME.claim-" and sixteen
// lower-case hexadecimal digits.
bool isClaimName(const QByteArray &name);

// Removes from folder the temporary files of writes that never ended (the process was killed):
// those no write holds (each write holds a lock on its temporary from creation to rename), and
// those older than olderThanSeconds whatever their lock says (a file system without locks). Every
// other one belongs to a write in progress and stays. Claim files go once they are older than
// olderThanSeconds by the file system's clock (measured against the folder's last change): a
// claim lives for one rename, and the shares that need claims show no other machine's locks.
// Each removal is a diagnostic line beginning with who.
void removeLeftoverTemporaries(const QString &folder, int olderThanSeconds, const QString &who);

// A written and flushed temporary file, waiting to be moved to its name. It is removed when it
// goes out of scope unmoved.
class Temporary
{
public:
    // Writes bytes with the given mode into a temporary beside target, and holds the lock that
    // tells removeLeftoverTemporaries() a write owns it until it is moved or dropped. On a file
    // system that refuses every mode change the file keeps the owner-only mode it was made with.
    // On failure the reason goes to *error (when given) and nothing is left behind.
    static std::optional<Temporary> write(const QString &target, const QByteArray &bytes,
                                          mode_t mode, QString *error);
    // The same with bytes that are made as they are written (a copy, a filtered rewrite): fill
    // writes them to the open descriptor and returns false, with the reason in *why, to give the
    // write up; that reason is then the error.
    using Fill = std::function<bool(int fd, QString *why)>;
    static std::optional<Temporary> write(const QString &target, const Fill &fill, mode_t mode,
                                          QString *error);

    Temporary(Temporary &&other) noexcept;
    Temporary &operator=(Temporary &&) = delete;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary();

    // Moves the temporary to path (in the same folder) and flushes the folder. False with errno
    // set on failure; the temporary then stays, so another name can be tried.
    bool moveTo(const QString &path, Existing existing);

private:
    Temporary(QString folder, QByteArray path, PosixIo::UniqueFd lock)
        : fFolder(std::move(folder))
        , fPath(std::move(path))
        , fLock(std::move(lock))
    {
    }

    QString fFolder;
    QByteArray fPath;        // empty once moved
    PosixIo::UniqueFd fLock; // holds the temporary's lock; closed once moved
};

// Temporary::write() and moveTo() in one; the reason of a failure goes to *error (when given).
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode, Existing existing,
               QString *error);

// Test seam: the renameat2() that renameNoReplace() calls (nullptr restores the system's), so a
// test can take the fallback of a file system without the no-replace rename.
using RenameAt2 = int (*)(int oldDirFd, const char *oldPath, int newDirFd, const char *newPath,
                          unsigned int flags);
void setRenameAt2ForTesting(RenameAt2 renameAt2);

} // namespace AtomicFile
