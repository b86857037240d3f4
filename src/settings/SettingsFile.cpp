#include "settings/SettingsFile.h"

#include "logging/Diagnostics.h"
#include "plist/PropertyList.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

namespace {

// A writer holds the lock only for one read-merge-write, so waiting longer than this means
// something is stuck; the save then fails and is retried later.
constexpr int kLockWaitMs = 3000;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

Stamp stampFromStat(const struct stat &st)
{
    Stamp s;
    s.exists = true;
    s.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = static_cast<qint64>(st.st_size);
    s.inode = static_cast<quint64>(st.st_ino);
    s.device = static_cast<quint64>(st.st_dev);
    return s;
}

// Creates the missing folders of path with mode 0700 (the settings may hold an account).
bool makeFolders(const QString &folder, QString *error)
{
    const QString clean = QDir::cleanPath(folder);
    QFileInfo info(clean);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink()) {
        *error = QStringLiteral("%1 is not a folder").arg(clean);
        return false;
    }
    const QString parent = info.absolutePath();
    if (parent != clean && !makeFolders(parent, error))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create the folder %1: %2").arg(clean, errnoText());
        return false;
    }
    return true;
}

class FileLock
{
public:
    explicit FileLock(const QString &path)
    {
        fFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fFd < 0) {
            fError = QStringLiteral("cannot open the lock file %1: %2").arg(path, errnoText());
            return;
        }
        QDeadlineTimer deadline(kLockWaitMs);
        while (::flock(fFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                fError = QStringLiteral("cannot lock %1: %2").arg(path, errnoText());
                return;
            }
            if (deadline.hasExpired()) {
                fError = QStringLiteral("the lock file %1 is held by another process").arg(path);
                return;
            }
            QThread::msleep(5);
        }
        fLocked = true;
    }
    ~FileLock()
    {
        if (fFd >= 0) {
            if (fLocked)
                ::flock(fFd, LOCK_UN);
            ::close(fFd);
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool locked() const { return fLocked; }
    QString error() const { return fError; }

private:
    int fFd = -1;
    bool fLocked = false;
    QString fError;
};

QString overLimitText(qint64 size)
{
    return QStringLiteral("%1 bytes, more than the %2-byte limit")
        .arg(size)
        .arg(PropertyList::kMaxDocumentSize);
}

QVariantMap applied(const QVariantMap &disk, const Changes &changes)
{
    QVariantMap merged = disk;
    for (const QString &key : changes.removed)
        merged.remove(key);
    for (auto it = changes.set.cbegin(); it != changes.set.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// The bytes key and value take in the file. The part of a one-entry document around the entry
// cancels out between two values of one key; for a new key a few bytes too many are counted,
// which errs on the safe side.
qsizetype entrySize(const QString &key, const QVariant &value)
{
    static const qsizetype emptyDocument = PropertyList::toXml(QVariantMap()).size();
    return PropertyList::toXml(QVariantMap{{key, value}}).size() - emptyDocument;
}

// Chooses the changes that fit, given the size of the document with all of them: removals and
// changes that do not grow the file first, then the growing ones from the smallest growth up
// while they fit. Returns the document for the kept changes (empty when none is kept) and lists
// the others in refused.
QByteArray fitWithinLimit(const QVariantMap &disk, const Changes &changes, qsizetype fullSize,
                          Changes *kept, QStringList *refused)
{
    struct Growth
    {
        QString key;
        qsizetype bytes;
    };
    QList<Growth> growing;
    kept->removed = changes.removed;
    kept->set.clear();
    for (auto it = changes.set.cbegin(); it != changes.set.cend(); ++it) {
        const auto old = disk.constFind(it.key());
        const qsizetype bytes = entrySize(it.key(), it.value()) -
                                (old != disk.cend() ? entrySize(it.key(), old.value()) : 0);
        if (bytes <= 0)
            kept->set.insert(it.key(), it.value());
        else
            growing.append({it.key(), bytes});
    }
    std::stable_sort(growing.begin(), growing.end(),
                     [](const Growth &a, const Growth &b) { return a.bytes < b.bytes; });
    qsizetype size = fullSize;
    for (const Growth &g : std::as_const(growing))
        size -= g.bytes;
    QList<Growth> taken;
    for (const Growth &g : std::as_const(growing)) {
        if (size + g.bytes <= PropertyList::kMaxDocumentSize) {
            kept->set.insert(g.key, changes.set.value(g.key));
            taken.append(g);
            size += g.bytes;
        } else {
            refused->append(g.key);
        }
    }
    // The sizes above are estimates; the document itself decides.
    for (;;) {
        QByteArray xml = PropertyList::toXml(applied(disk, *kept));
        if (xml.size() <= PropertyList::kMaxDocumentSize)
            return xml;
        if (taken.isEmpty()) {
            // Even the file as it is would come out too large (another writer formats it more
            // tightly): nothing is written.
            for (const QString &key : std::as_const(kept->removed))
                refused->append(key);
            for (auto it = kept->set.keyBegin(); it != kept->set.keyEnd(); ++it)
                refused->append(*it);
            *kept = {};
            return {};
        }
        kept->set.remove(taken.last().key);
        refused->append(taken.takeLast().key);
    }
}

// The names QSaveFile gives its temporary files beside path: "<name>.XXXXXX", six letters or
// digits, regular files only.
QStringList temporariesBeside(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder(info.absolutePath());
    QStringList found;
    const QStringList names = folder.entryList({info.fileName() + QStringLiteral(".??????")},
                                               QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QStringView random = QStringView(name).right(6);
        if (std::all_of(random.begin(), random.end(), [](QChar c) {
                return c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            }))
            found.append(folder.filePath(name));
    }
    return found;
}

// Removes the temporary files of saves that were killed before they were renamed into place.
// Every save writes its temporary file under the lock file, so under it none is in progress.
void removeLeftoverTemporaries(const QString &path)
{
    if (temporariesBeside(path).isEmpty())
        return;
    FileLock lock(lockFilePath(path));
    if (!lock.locked())
        return;
    for (const QString &leftover : temporariesBeside(path)) {
        if (::unlink(QFile::encodeName(leftover).constData()) == 0)
            diag(QStringLiteral("Settings: removed %1, left by a save that never ended")
                     .arg(leftover));
        else
            diag(QStringLiteral("Settings: cannot remove %1, left by a save that never ended: %2")
                     .arg(leftover, errnoText()));
    }
}

} // namespace

QString lockFilePath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

Stamp stampOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stampFromStat(st);
}

Snapshot read(const QString &path)
{
    Snapshot snap;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so a pipe put in the file's place is refused below instead of hanging here.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            snap.status = Status::Missing;
            return snap;
        }
        snap.status = Status::Unreadable;
        snap.error = errnoText();
        return snap;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        snap.status = Status::Unreadable;
        snap.error = errnoText();
        ::close(fd);
        return snap;
    }
    snap.stamp = stampFromStat(st);
    if (!S_ISREG(st.st_mode)) {
        snap.status = Status::Unreadable;
        snap.error = QStringLiteral("not a regular file");
        ::close(fd);
        return snap;
    }
    if (st.st_size > PropertyList::kMaxDocumentSize) {
        snap.status = Status::TooLarge;
        snap.error = overLimitText(st.st_size);
        ::close(fd);
        return snap;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        snap.status = Status::Unreadable;
        snap.error = file.errorString();
        return snap;
    }
    const QByteArray bytes = file.read(PropertyList::kMaxDocumentSize + 1);
    if (file.error() != QFileDevice::NoError) {
        snap.status = Status::Unreadable;
        snap.error = file.errorString();
        return snap;
    }
    QString parseError;
    const QVariant value = PropertyList::fromXml(bytes, &parseError);
    if (!value.isValid()) {
        snap.status = Status::Unreadable;
        snap.error = parseError.isEmpty() ? QStringLiteral("not a property list") : parseError;
        return snap;
    }
    if (value.metaType().id() != QMetaType::QVariantMap) {
        snap.status = Status::Unreadable;
        snap.error = QStringLiteral("its top level is not a dictionary");
        return snap;
    }
    snap.status = Status::Ok;
    snap.values = value.toMap();
    return snap;
}

QString moveAside(const QString &path, const QString &why)
{
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        diag(QStringLiteral("Settings file %1 cannot be read (%2) and could not be moved aside "
                            "to %3: %4; it is left untouched")
                 .arg(path, why, target, errnoText()));
        return {};
    }
    diag(QStringLiteral("Settings file %1 cannot be read (%2); moved it aside to %3 and started "
                        "with empty settings")
             .arg(path, why, target));
    return target;
}

Snapshot readOrMoveAside(const QString &path)
{
    removeLeftoverTemporaries(path);
    Snapshot snap = read(path);
    if (snap.status == Status::Ok || snap.status == Status::Missing)
        return snap;
    // Without the lock (a folder that cannot be written, a stuck writer) the file is moved aside
    // all the same: what cannot be read is never overwritten either way.
    FileLock lock(lockFilePath(path));
    if (lock.locked()) {
        snap = read(path);
        if (snap.status == Status::Ok || snap.status == Status::Missing)
            return snap;
    }
    if (snap.status == Status::TooLarge) {
        diag(QStringLiteral("Settings file %1 is too large to read (%2); it is left as it is, "
                            "and no settings are saved until it is made smaller or removed")
                 .arg(path, snap.error));
        return snap;
    }
    if (moveAside(path, snap.error).isEmpty())
        return snap;
    return {};
}

WriteResult mergeAndWrite(const QString &path, const Changes &changes, OverLimit overLimit)
{
    WriteResult result;
    const auto fail = [&](WriteResult::Outcome outcome, const QString &text) {
        result.outcome = outcome;
        result.error = text;
        return result;
    };
    QString why;
    if (!makeFolders(QFileInfo(path).absolutePath(), &why))
        return fail(WriteResult::Outcome::Failed, why);

    FileLock lock(lockFilePath(path));
    if (!lock.locked())
        return fail(WriteResult::Outcome::Failed, lock.error());

    Snapshot disk = read(path);
    if (disk.status == Status::TooLarge)
        return fail(WriteResult::Outcome::FileTooLarge,
                    QStringLiteral("%1 is too large to read (%2) and is left as it is")
                        .arg(path, disk.error));
    if (disk.status == Status::Unreadable) {
        if (moveAside(path, disk.error).isEmpty())
            return fail(WriteResult::Outcome::Failed,
                        QStringLiteral("%1 cannot be read and could not be moved aside").arg(path));
        disk = {};
    }

    QString xmlError;
    QByteArray xml = PropertyList::toXml(applied(disk.values, changes), &xmlError);
    if (xml.isEmpty())
        return fail(
            WriteResult::Outcome::Failed,
            QStringLiteral("the settings cannot be written as a property list: %1").arg(xmlError));

    // A file the reader refuses would lose every setting at the next start.
    Changes kept = changes;
    if (xml.size() > PropertyList::kMaxDocumentSize) {
        const QString over =
            QStringLiteral("the settings file would take %1").arg(overLimitText(xml.size()));
        if (overLimit == OverLimit::RefuseAll) {
            result.refused =
                QStringList(changes.set.keyBegin(), changes.set.keyEnd()) + changes.removed;
            return fail(WriteResult::Outcome::TooLarge, over);
        }
        xml = fitWithinLimit(disk.values, changes, xml.size(), &kept, &result.refused);
        result.error = over;
        if (kept.isEmpty()) {
            result.outcome = WriteResult::Outcome::Saved;
            result.written = disk;
            result.written.status = Status::Ok;
            return result;
        }
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(WriteResult::Outcome::Failed,
                    QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    ::fchmod(file.handle(), 0600);
    errno = 0;
    if (file.write(xml) != xml.size() || !file.flush()) {
        // QSaveFile often has no text of its own for a failed write (a full disk, a size limit).
        const QString text = errno != 0 ? errnoText() : file.errorString();
        file.cancelWriting();
        return fail(WriteResult::Outcome::Failed,
                    QStringLiteral("cannot write %1: %2").arg(path, text));
    }
    // The rename must not reach the disk before the contents do.
    if (::fsync(file.handle()) != 0) {
        const QString text = errnoText();
        file.cancelWriting();
        return fail(WriteResult::Outcome::Failed,
                    QStringLiteral("cannot write %1: %2").arg(path, text));
    }
    if (!file.commit())
        return fail(WriteResult::Outcome::Failed,
                    QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    result.outcome = WriteResult::Outcome::Saved;
    result.written.status = Status::Ok;
    result.written.values = applied(disk.values, kept);
    result.written.stamp = stampOf(path);
    return result;
}

} // namespace SettingsFile
