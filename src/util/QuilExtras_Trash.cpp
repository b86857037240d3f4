/*
 * Moves an item into the user's Trash by renaming it, never by copying. moveFileToUserTrash()
 * checks that the item may be removed, then picks the home trash when the item is on the same
 * device, or else the trash at the top folder of the item's own file system. trashInto() does the
 * move in two steps: it writes the info file, which claims the name, then renames the item into
 * files/. If the rename fails, the info file is removed again, so the two folders stay in step.
 */
#include "util/QuilExtras_Trash.h"
#include "util/QuilExtras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

// A real folder (not a symbolic link to one), made with mode when missing.
bool ensurePrivateFolder(const QString &path, mode_t mode)
{
    const QByteArray p = enc(path);
    // An existing entry is no error yet; the lstat() below decides whether it is a real folder.
    // Its mode is left as it was.
    if (::mkdir(p.constData(), mode) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensureFilesAndInfo(const QString &trashDir)
{
    return ensurePrivateFolder(trashDir + QStringLiteral("/files"), 0700) &&
           ensurePrivateFolder(trashDir + QStringLiteral("/info"), 0700);
}

bool ownedFolder(const QString &path, uid_t uid)
{
    struct stat st
    {
    };
    // lstat() looks at the entry itself, so a link that points to a folder of this user does not
    // pass.
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

bool exists(const QString &path)
{
    struct stat st
    {
    };
    // With lstat() a dangling link counts as present too, so its name is not reused.
    return ::lstat(enc(path).constData(), &st) == 0;
}

// What the platform's "is deletable" test checks: the item is there, and its folder lets this
// user remove entries (with the sticky bit, only the owners of the item or the folder may).
bool isDeletable(const QString &standardised, QString *why)
{
    struct stat item
    {
    };
    if (::lstat(enc(standardised).constData(), &item) != 0) {
        *why = PosixIo::errorText();
        return false;
    }
    // The root has no parent folder to be removed from.
    if (standardised == QStringLiteral("/")) {
        *why = QStringLiteral("the root folder");
        return false;
    }
    const QString parent = QFileInfo(standardised).absolutePath();
    const QByteArray p = enc(parent);
    // Removing an entry changes its folder, so write and search permission on the folder count,
    // not the item's own mode.
    if (::access(p.constData(), W_OK | X_OK) != 0) {
        *why = QStringLiteral("folder not writable: ") + PosixIo::errorText();
        return false;
    }
    struct stat folder
    {
    };
    // stat() and not lstat(): the folder part of the path may itself be a link, and the rules of
    // its target apply.
    if (::stat(p.constData(), &folder) != 0) {
        *why = PosixIo::errorText();
        return false;
    }
    const uid_t me = ::geteuid();
    // Example: in a folder of mode 1777 owned by root, user 1000 may not remove an item of user
    // 1001. User 0 is exempt.
    if ((folder.st_mode & S_ISVTX) && me != 0 && item.st_uid != me && folder.st_uid != me) {
        *why = QStringLiteral("sticky folder and not the owner");
        return false;
    }
    return true;
}

} // namespace

namespace QuilExtras::TrashDetail {

QByteArray encodeTrashPath(const QString &path)
{
    // "/a b/50%" becomes "/a%20b/50%25". A line break in a name is encoded too, so it cannot split
    // the Path= line.
    return enc(path).toPercentEncoding("/");
}

QByteArray trashInfoContents(const QByteArray &encodedPath, const QDateTime &deletionDate)
{
    // encodedPath goes in as it is, so the caller must have passed it through encodeTrashPath().
    QByteArray text("[Trash Info]\nPath=");
    text += encodedPath;
    text += "\nDeletionDate=";
    text += deletionDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1();
    text += '\n';
    return text;
}

QString topDirectoryOf(const QString &path)
{
    // Links are resolved first, because the walk below goes up by text and would otherwise visit
    // the link's parents instead of the target's. A path that does not exist gives an empty text.
    QString current = QFileInfo(path).canonicalFilePath();
    if (current.isEmpty())
        return {};
    struct stat st
    {
    };
    if (::stat(enc(current).constData(), &st) != 0)
        return {};
    const dev_t device = st.st_dev;
    // Climbs while the parent is on the same device. With a file system mounted at /mnt/usb,
    // /mnt/usb/a/b climbs to /mnt/usb and stops there because /mnt has another device number.
    while (current != QStringLiteral("/")) {
        const QString parent = QFileInfo(current).absolutePath();
        struct stat up
        {
        };
        if (::stat(enc(parent).constData(), &up) != 0 || up.st_dev != device)
            break;
        current = parent;
    }
    return current;
}

std::optional<QString> topDirectoryTrash(const QString &topDir, uid_t uid)
{
    // An empty base for the root avoids paths that begin with two slashes.
    const QString base = topDir == QStringLiteral("/") ? QString() : topDir;
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat st
    {
    };
    // A shared trash that is a link or lacks the sticky bit could let others read or replace what
    // this user trashes, so it is passed over.
    if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + QString::number(uid);
        // The order matters: ownership is checked before files/ and info/ are created inside. If
        // any step fails, the folder below is tried.
        if (ensurePrivateFolder(mine, 0700) && ownedFolder(mine, uid) && ensureFilesAndInfo(mine))
            return mine;
    }
    // For user 1000 and /mnt/usb this is /mnt/usb/.Trash-1000.
    const QString own = base + QStringLiteral("/.Trash-") + QString::number(uid);
    if (ensurePrivateFolder(own, 0700) && ownedFolder(own, uid) && ensureFilesAndInfo(own))
        return own;
    return std::nullopt;
}

std::optional<QString> homeTrash()
{
    const QString dataHome = AppPaths::dataHome();
    // Succeeds as well when the folder is already there.
    if (!QDir().mkpath(dataHome))
        return std::nullopt;
    const QString trash = dataHome + QStringLiteral("/Trash");
    if (!ensurePrivateFolder(trash, 0700) || !ensureFilesAndInfo(trash))
        return std::nullopt;
    return trash;
}

std::optional<QString> trashInto(const QString &source, const QString &name,
                                 const QString &trashDir, const QByteArray &encodedPath,
                                 const QDateTime &when)
{
    // The format starts with a blank, which separates the stamp from the name.
    const QString stamp = when.toLocalTime().toString(QStringLiteral(" yyyyMMdd_HHmmss"));
    // The same for every attempt: it records where the item came from, and the name it gets in the
    // Trash is carried by the info file's own name.
    const QByteArray info = trashInfoContents(encodedPath, when);
    QString lastDestination = trashDir + QStringLiteral("/files/") + name;
    // The name itself, then with the time suffix; should that be taken too (two items of one
    // name in one second), a counter follows so that nothing in the Trash is ever replaced.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QString candidate = name;
        // "a.txt" is tried as "a.txt", then "a.txt 20240501_134500", then "a.txt 20240501_134500
        // 2", up to the counter 999. The suffix follows the extension.
        if (attempt >= 1)
            candidate += stamp;
        if (attempt >= 2)
            candidate += QLatin1Char(' ') + QString::number(attempt);
        const QString destination = trashDir + QStringLiteral("/files/") + candidate;
        const QString infoPath =
            trashDir + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        lastDestination = destination;
        // A first look that avoids writing an info file for a name already in use. The two steps
        // below still refuse a name taken in the meantime.
        if (exists(destination))
            continue;

        // The info file first, whole and never over another one: it reserves the name against
        // other trashers.
        QString why;
        if (!AtomicFile::writeFile(infoPath, info, 0600, AtomicFile::Existing::Keep, &why)) {
            // Reads the errno that writeFile() left, so no other call may come between. A taken
            // info name leads to the next candidate; other errors end the attempts.
            if (errno == EEXIST)
                continue;
            diagError(QStringLiteral("moveFileToUserTrash => unable to create [%1]: %2")
                          .arg(infoPath, why));
            break;
        }

        // Never over an item already in the Trash, also where the file system lacks the
        // no-replace rename.
        if (AtomicFile::renameNoReplace(enc(source), enc(destination)))
            return destination;
        // Kept before unlink() can change it. The info file must go, or it would describe an item
        // that is not there.
        const int code = errno;
        ::unlink(enc(infoPath).constData());
        // Another item took the name after the look above. Other errors would not be cured by a
        // new name.
        if (code == EEXIST)
            continue;
        diag(QStringLiteral("moveFileToUserTrash => %1").arg(PosixIo::errorText(code)));
        break;
    }
    diagError(QStringLiteral("moveFileToUserTrash -> Move operation did not succeed! for [%1]")
                  .arg(lastDestination));
    return std::nullopt;
}

} // namespace QuilExtras::TrashDetail

namespace QuilExtras {

bool moveFileToUserTrash(const QString &path)
{
    using namespace TrashDetail;
    if (path.isEmpty()) {
        diagWarning(QStringLiteral("moveFileToUserTrash => no path given"));
        return false;
    }
    // Made absolute and tidied as text, without resolving links: trashing a link moves the link
    // and not its target.
    const QString standardised = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString why;
    if (!isDeletable(standardised, &why)) {
        diagWarning(
            QStringLiteral("moveFileToUserTrash => [%1] cannot be deleted by this user (%2)")
                .arg(standardised, why));
        return false;
    }
    const std::optional<QString> home = homeTrash();
    if (!home)
        return false;

    // lstat() for the item gives the device of a link itself; stat() for the trash gives the
    // device where files would really land.
    struct stat item
    {
    };
    struct stat trash
    {
    };
    if (::lstat(enc(standardised).constData(), &item) != 0 ||
        ::stat(enc(*home).constData(), &trash) != 0)
        return false;

    const QString name = QFileInfo(standardised).fileName();
    // Taken once, so the stamp in the name and the DeletionDate agree.
    const QDateTime when = Clock::now();
    // A rename works only within one file system, hence the comparison of devices. The home trash
    // records the absolute path.
    if (item.st_dev == trash.st_dev)
        return trashInto(path, name, *home, encodeTrashPath(standardised), when).has_value();

    // Another file system: its own trash, never a copy into the home trash.
    const QString folder = QFileInfo(QFileInfo(standardised).absolutePath()).canonicalFilePath();
    // Starts from the resolved folder of the item and not from the item, which may be a link to
    // another file system.
    const QString topDir = topDirectoryOf(folder);
    const std::optional<QString> trashDir =
        topDir.isEmpty() ? std::nullopt : topDirectoryTrash(topDir, ::geteuid());
    if (!trashDir) {
        diagWarning(
            QStringLiteral("moveFileToUserTrash => no usable Trash on the file system of [%1]")
                .arg(standardised));
        return false;
    }
    // A trash at a top folder records paths relative to it: /mnt/usb/docs/a.txt is stored as
    // "docs/a.txt", which stays right when the volume is mounted elsewhere.
    const QString relative = QDir(topDir).relativeFilePath(folder + QLatin1Char('/') + name);
    return trashInto(path, name, *trashDir, encodeTrashPath(relative), when).has_value();
}

} // namespace QuilExtras
