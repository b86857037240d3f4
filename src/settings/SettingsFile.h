#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The settings file on disk, shared by the running store and the quil-defaults tool so both
// read, merge and write it the same way: under a lock file beside it, rewriting only the keys
// the writer changed, atomically (temporary file in the same folder, flushed, renamed), mode 0600.
namespace SettingsFile {

// What identifies one version of the file: an atomic rename gives it a new inode.
struct Stamp
{
    bool exists = false;
    qint64 mtimeNs = 0;
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const Stamp &other) const = default;
};

Stamp stampOf(const QString &path);

enum class Status {
    Ok,        // read and parsed, top level a dictionary
    Missing,   // no file: an empty dictionary
    Unreadable // cannot be read or parsed, or its top level is not a dictionary
};

struct Snapshot
{
    Status status = Status::Missing;
    QVariantMap values;
    // The file's stamp at the moment it was read (taken from the open file).
    Stamp stamp;
    QString error;
};

// Reads the file. Never changes anything on disk.
Snapshot read(const QString &path);

// Renames an unreadable file aside as "<path>.corrupt-yyyyMMdd-HHmmss" and writes a diagnostic
// line naming both paths. Returns the new path, or empty (with a diagnostic) when the rename
// failed; the file is then still in place and must not be overwritten.
QString moveAside(const QString &path, const QString &why);

// Reads the file at start-up. A file that cannot be used is looked at again under the lock file
// (a writer may just be replacing it) and, when it is still unusable, moved aside; the result is
// then Missing, or Unreadable when the move failed.
Snapshot readOrMoveAside(const QString &path);

// What one writer changed since its last save.
struct Changes
{
    QVariantMap set;
    QStringList removed;

    bool isEmpty() const { return set.isEmpty() && removed.isEmpty(); }
};

// Under the lock file: reads what is on disk (an unreadable file is moved aside first), applies
// changes over it and writes the result. On success, written holds the values now on disk and
// their stamp. On failure the old file is as it was and error says why.
bool mergeAndWrite(const QString &path, const Changes &changes, Snapshot *written, QString *error);

// The lock file that serialises writers of path: "<path>.lock".
QString lockFilePath(const QString &path);

} // namespace SettingsFile
