#include "settings/SettingsFile.h"

#include "logging/AtomicFile.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A temporary file older than this was left by a save that never ended.
constexpr int kLeftoverAgeSeconds = 60;

Stamp stampFromStat(const struct stat &st)
{
    Stamp s;
    s.exists = true;
    s.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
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
        *error = QStringLiteral("cannot create the folder %1: %2").arg(clean, PosixIo::errorText());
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
            fError =
                QStringLiteral("cannot open the lock file %1: %2").arg(path, PosixIo::errorText());
            return;
        }
        QDeadlineTimer deadline(kLockWaitMs);
        while (::flock(fFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                fError = QStringLiteral("cannot lock %1: %2").arg(path, PosixIo::errorText());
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

const QString kMovedAsideTo = QStringLiteral("movedAsideTo");
const QString kRemoved = QStringLiteral("removed");

QVariant noteValue(const RebuiltNote &note)
{
    QVariantList removed;
    for (const QString &key : note.removed)
        removed.append(key);
    return QVariantMap{{kMovedAsideTo, note.movedAsideTo}, {kRemoved, removed}};
}

// The changes, with the keys they remove added to the rebuilt note of disk (and the keys they set
// taken off it) while the note is there, so a store writing its settings back into the file
// leaves those keys removed.
Changes noted(const QVariantMap &disk, const Changes &changes)
{
    std::optional<RebuiltNote> note = rebuiltNote(disk);
    if (!note || changes.removed.contains(sPrefSettingsRebuilt) ||
        changes.set.contains(sPrefSettingsRebuilt))
        return changes;
    const QStringList before = note->removed;
    for (const QString &key : changes.removed)
        if (!note->removed.contains(key))
            note->removed.append(key);
    for (auto it = changes.set.keyBegin(); it != changes.set.keyEnd(); ++it)
        note->removed.removeAll(*it);
    if (note->removed == before)
        return changes;
    Changes withNote = changes;
    withNote.set.insert(sPrefSettingsRebuilt, noteValue(*note));
    return withNote;
}

// A free name "<path>.corrupt-yyyyMMdd-HHmmss[-n]" for an unreadable file.
QString asideName(const QString &path)
{
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return target;
}

// Renames path to target, which must still be free; false with errno set.
bool renameAside(const QString &path, const QString &target)
{
    return AtomicFile::renameNoReplace(QFile::encodeName(path), QFile::encodeName(target));
}

// Removes the temporary files of saves that were killed before they were renamed into place
// (a save in progress holds its own, which stays).
void removeLeftoverTemporaries(const QString &path)
{
    AtomicFile::removeLeftoverTemporaries(QFileInfo(path).absolutePath(), kLeftoverAgeSeconds,
                                          QStringLiteral("Settings file"));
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
        snap.error = PosixIo::errorText();
        return snap;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        snap.status = Status::Unreadable;
        snap.error = PosixIo::errorText();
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

std::optional<RebuiltNote> rebuiltNote(const QVariantMap &values)
{
    const auto it = values.constFind(sPrefSettingsRebuilt);
    if (it == values.cend())
        return std::nullopt;
    RebuiltNote note;
    if (PropertyList::kindOf(it.value()) != PropertyList::Kind::Dictionary)
        return note;
    const QVariantMap map = it.value().toMap();
    note.movedAsideTo = SettingValue::toString(map.value(kMovedAsideTo));
    const QVariant removed = map.value(kRemoved);
    if (PropertyList::kindOf(removed) == PropertyList::Kind::Array) {
        for (const QVariant &key : removed.toList())
            if (PropertyList::kindOf(key) == PropertyList::Kind::Text)
                note.removed.append(key.toString());
    }
    return note;
}

QString moveAside(const QString &path, const QString &why)
{
    const QString target = asideName(path);
    if (!renameAside(path, target)) {
        diagError(
            QStringLiteral("Settings file %1 cannot be read (%2) and could not be moved aside "
                           "to %3: %4; it is left untouched")
                .arg(path, why, target, PosixIo::errorText()));
        return {};
    }
    diagError(
        QStringLiteral("Settings file %1 cannot be read (%2); moved it aside to %3 and started "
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
        diagWarning(
            QStringLiteral("Settings file %1 is too large to read (%2); it is left as it is, "
                           "and no settings are saved until it is made smaller or removed")
                .arg(path, snap.error));
        return snap;
    }
    if (moveAside(path, snap.error).isEmpty())
        return snap;
    return {};
}

WriteResult mergeAndWrite(const QString &path, const Changes &changes, OverLimit overLimit,
                          const QVariantMap *running)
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
    const bool damaged = disk.status == Status::Unreadable;
    if (!damaged && changes.isEmpty()) {
        result.outcome = WriteResult::Outcome::Saved;
        result.written = disk;
        return result;
    }

    // What the changes go over. An unreadable file's settings are lost to this writer: a store
    // writes its own back (without this save's changes, so the size limit weighs them as
    // changes), another writer starts the file anew with a note saying so.
    QString aside;
    QVariantMap base = disk.values;
    if (damaged) {
        aside = asideName(path);
        if (running) {
            base = *running;
            for (auto it = changes.set.keyBegin(); it != changes.set.keyEnd(); ++it)
                base.remove(*it);
        } else {
            base = {{sPrefSettingsRebuilt, noteValue({aside, {}})}};
        }
    }
    const Changes wanted = noted(base, changes);

    QString xmlError;
    QByteArray xml = PropertyList::toXml(applied(base, wanted), &xmlError);
    if (xml.isEmpty())
        return fail(
            WriteResult::Outcome::Failed,
            QStringLiteral("the settings cannot be written as a property list: %1").arg(xmlError));

    // A file the reader refuses would lose every setting at the next start.
    Changes kept = wanted;
    if (xml.size() > PropertyList::kMaxDocumentSize) {
        const QString over =
            QStringLiteral("the settings file would take %1").arg(overLimitText(xml.size()));
        if (overLimit == OverLimit::RefuseAll) {
            result.refused =
                QStringList(changes.set.keyBegin(), changes.set.keyEnd()) + changes.removed;
            return fail(WriteResult::Outcome::TooLarge, over);
        }
        xml = fitWithinLimit(base, wanted, xml.size(), &kept, &result.refused);
        result.refused.removeAll(sPrefSettingsRebuilt);
        result.error = over;
        if (kept.isEmpty() && !damaged) {
            result.outcome = WriteResult::Outcome::Saved;
            result.written = disk;
            result.written.status = Status::Ok;
            return result;
        }
        // Even the settings to write back would come out too large: the file stays as it is.
        if (xml.isEmpty())
            return fail(WriteResult::Outcome::Failed, over);
    }

    // A temporary left by a saving process that was killed; the lock says none is saving now,
    // and the age keeps the files of any other writer in the folder safe.
    AtomicFile::removeLeftoverTemporaries(QFileInfo(path).absolutePath(), kLeftoverAgeSeconds,
                                          QStringLiteral("Settings file"));
    std::optional<AtomicFile::Temporary> temporary =
        AtomicFile::Temporary::write(path, xml, 0600, &why);
    if (!temporary)
        return fail(WriteResult::Outcome::Failed, why);
    // The new file is ready, so the unreadable one is out of the way only for the moment of the
    // rename; should that fail it goes back.
    if (damaged && !renameAside(path, aside)) {
        why = PosixIo::errorText();
        diagError(
            QStringLiteral("Settings file %1 cannot be read (%2) and could not be moved aside "
                           "to %3: %4; it is left untouched")
                .arg(path, disk.error, aside, why));
        return fail(
            WriteResult::Outcome::Failed,
            QStringLiteral("%1 cannot be read and could not be moved aside: %2").arg(path, why));
    }
    if (!temporary->moveTo(path, AtomicFile::Existing::Replace)) {
        why = QStringLiteral("cannot put the file in place at %1: %2")
                  .arg(path, PosixIo::errorText());
        if (damaged)
            renameAside(aside, path);
        return fail(WriteResult::Outcome::Failed, why);
    }
    if (damaged) {
        diagError(running
                      ? QStringLiteral("Settings file %1 cannot be read (%2); moved it aside to %3 "
                                       "and wrote the running settings back (%4 settings)")
                            .arg(path, disk.error, aside)
                            .arg(applied(base, kept).size())
                      : QStringLiteral("Settings file %1 cannot be read (%2); moved it aside to %3 "
                                       "and started it anew with this change only; a running "
                                       "station writes its settings back into it")
                            .arg(path, disk.error, aside));
    }

    result.outcome = WriteResult::Outcome::Saved;
    result.written.status = Status::Ok;
    result.written.values = applied(base, kept);
    result.written.stamp = stampOf(path);
    return result;
}

} // namespace SettingsFile
