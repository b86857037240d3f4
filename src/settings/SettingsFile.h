#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The settings file on disk, shared by the running store and the quil-defaults tool so both
// read, merge and write it the same way: under a lock file beside it, rewriting only the keys
// the writer changed, atomically (temporary file in the same folder, flushed, renamed), mode 0600.
namespace SettingsFile {

// What identifies one version of the file: an atomic rename gives it a new inode, and a change
// of its mode (a file made unreadable) a new change time.
struct Stamp
{
    bool exists = false;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const Stamp &other) const = default;
};

Stamp stampOf(const QString &path);

enum class Status {
    Ok,        // read and parsed, top level a dictionary
    Missing,   // no file: an empty dictionary
    TooLarge,  // larger than the reader's limit: not looked into; its settings are not lost, so it
               // is never moved aside or overwritten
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

// A file that a writer without settings of its own (quil-defaults) started anew after moving an
// unreadable one aside holds that writer's changes and this note under sPrefSettingsRebuilt. It
// tells a store that holds the settings the old file had to keep its own values for the keys the
// file lacks and write them back, except for the keys writers removed since the file was started.
struct RebuiltNote
{
    QString movedAsideTo;
    QStringList removed;
};

// The note in values, if there is one (a note that is not a dictionary counts as one that lists
// no removed keys).
std::optional<RebuiltNote> rebuiltNote(const QVariantMap &values);

// Reads the file at start-up, once the temporary files of saves that never ended (killed, crashed)
// are removed. A file that cannot be used is looked at again under the lock file
// (a writer may just be replacing it) and, when it is still unreadable, moved aside; the result
// is then Missing, or Unreadable when the move failed. A file that is only too large stays where
// it is (TooLarge, with a diagnostic line).
Snapshot readOrMoveAside(const QString &path);

// What one writer changed since its last save.
struct Changes
{
    QVariantMap set;
    QStringList removed;

    bool isEmpty() const { return set.isEmpty() && removed.isEmpty(); }
};

// What a save does with changes that would take the file past the reader's limit.
enum class OverLimit {
    RefuseAll,   // nothing is written
    KeepWhatFits // the changes that fit are written, the others (the largest growth) refused
};

struct WriteResult
{
    enum class Outcome {
        Saved,        // the file holds every change but the refused ones
        TooLarge,     // RefuseAll: the changes would take the file past the limit
        FileTooLarge, // the file on disk is too large to read and was left as it is
        Failed
    };
    Outcome outcome = Outcome::Failed;
    // Saved: the values now on disk and their stamp.
    Snapshot written;
    // The keys whose changes were refused for the limit.
    QStringList refused;
    // Why, whenever not every change was saved.
    QString error;
};

// Under the lock file: reads what is on disk, applies changes over it and writes the result, never
// a file larger than the reader takes; with no changes and a readable file nothing is written.
// A file that cannot be read is never overwritten: it is moved aside as the new file goes in
// (a diagnostic line names both), and the new file holds running when given (a store's whole
// persistent layer, the changes included), else only the changes and the rebuilt note. Whenever
// the outcome is not Saved, the old file is as it was, in its place.
WriteResult mergeAndWrite(const QString &path, const Changes &changes, OverLimit overLimit,
                          const QVariantMap *running = nullptr);

// The lock file that serialises writers of path: "<path>.lock".
QString lockFilePath(const QString &path);

} // namespace SettingsFile
