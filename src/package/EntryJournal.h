#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <QDateTime>

#include <functional>
#include <optional>

// The entry journal: every entry a guest submits, and what became of its package, one record a
// line, appended and flushed to the disk before the guest's turn ends, and rewritten only to take
// out the records of guests whose data has come to its end (forgetBefore()). A record is a JSON
// object in the JSON form of property-list values (plist/JsonPlist.h), so the file
// reads with any JSON Lines tool and a line torn by a power cut spoils only itself.
namespace EntryJournal {

// <state folder>/entries.jsonl
QString defaultPath();

// Keys of a record.
inline const QString kTime = QStringLiteral("time"); // local time, ISO 8601 with its offset
inline const QString kEvent = QStringLiteral("event");
inline const QString kCustomerId = QStringLiteral("customerId");
inline const QString kPhoto = QStringLiteral("photo");
inline const QString kGuest = QStringLiteral("guest"); // the package dictionary of the submit
inline const QString kPackage = QStringLiteral("package");
inline const QString kError = QStringLiteral("error");
inline const QString kWaiting = QStringLiteral("waiting"); // the name of the waiting package
// The name of an entry whose package can never be made, kept in the queue's failed folder.
inline const QString kFailedEntry = QStringLiteral("failed");

// Events.
inline const QString kWritten = QStringLiteral("written"); // the submit wrote its package
inline const QString kKept = QStringLiteral("waiting");    // failed; waits to be written
inline const QString kLost = QStringLiteral("failed");     // failed and is not retried
inline const QString kRetried = QStringLiteral("retried"); // a waiting package was written
inline const QString kRetryFailed = QStringLiteral("retry failed");

// Appends record as one line, with "time" set to now unless it has one. The file (and its
// folder) is made when missing, readable by the station's user only (mode 0600, as the guests'
// addresses are in it); the line goes out in one write on a descriptor opened for appending and
// is flushed to the disk before this returns. A line torn by an earlier crash is ended first, so
// it never swallows the new one. False with the reason in *error (and a diagnostic line).
bool append(QVariantMap record, const QString &path = defaultPath(), QString *error = nullptr);

// A journal line is one record: a longer line is damage and is never held whole.
inline constexpr qsizetype kMaxLineBytes = 1024 * 1024;

// What a reading of the journal came to besides its records.
struct ReadSummary
{
    // Records handed over.
    int records = 0;
    // Lines that hold no record (torn by a power cut, damaged, longer than kMaxLineBytes); they
    // are left out.
    int skipped = 0;
    // The file cannot be read (a missing file is an empty journal).
    QString error;
};
// Receives a whole record and its line as stored (without the line end); false stops the reading.
using RecordVisitor = std::function<bool(const QVariantMap &record, const QByteArray &line)>;
// Reads the journal as a stream, handing each whole record to visit in file order: one line is
// in memory at a time, at most kMaxLineBytes of it, whatever the journal's size.
ReadSummary forEachRecord(const QString &path, const RecordVisitor &visit);

// The whole journal in memory, for a journal known to be small (a test's, a day's): anything
// that reads a journal of any size uses forEachRecord().
struct Contents
{
    // The whole records in file order, and their lines as stored.
    QList<QVariantMap> records;
    QList<QByteArray> lines;
    // Lines that hold no record (torn by a power cut, or damaged); they are left out.
    int skipped = 0;
    // The file cannot be read (a missing file is an empty journal).
    QString error;
};
Contents read(const QString &path = defaultPath());

// What forgetting records came to.
struct Forgotten
{
    int removed = 0; // records (and damaged lines) taken out
    int kept = 0;    // records left
    QString error;   // the journal cannot be read or rewritten; it is left as it was
};
// Takes the records whose time is before `before` out of the journal (every record when there is
// no `before`), and the lines that hold no record, which no reader uses: the one rewrite of the
// journal there is, so the guests' data has an end. The rest is written to a new file that
// replaces the journal in one rename; the journal's lock (which append() takes too) is held
// meanwhile, so an entry appended while it runs is never lost.
Forgotten forgetBefore(const std::optional<QDateTime> &before, const QString &path = defaultPath());

// The time of a record ("time"), or an invalid QDateTime.
QDateTime timeOf(const QVariantMap &record);

// One readable line of a record: time, event, customer identifier, addresses, then the package
// or the error, and the waiting or failed entry's name.
QString describe(const QVariantMap &record);

} // namespace EntryJournal
