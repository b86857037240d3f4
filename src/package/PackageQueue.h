#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "package/EntryJournal.h"
#include "package/PackageWriter.h"

// The packages that could not be written when the guest submitted (the folder gone, the disk
// full, no permission), kept in the station's state folder until they can: each as a property
// list of its plan (what the package embeds and where it goes, its original day's folder) and a
// copy of its photo, since the capture application's file may be gone by then. Retrying writes
// each into its place and journals every outcome. Station and quil-package share the queue
// through a lock file, so two retries never write the same package twice.
//
// A package that can never be made (its photo refused or undecodable: PackageWriter's
// Failure::Content) is not retried: at the submit or at the retry that finds it out, its entry
// and photo copy move as they are into the failed folder beside the waiting one, with the reason,
// for the operator to see; nothing retries them.
class PackageQueue
{
public:
    // folder: where the waiting packages are kept; journal: where submits and retries are
    // recorded.
    explicit PackageQueue(QString folder = defaultFolder(),
                          QString journal = EntryJournal::defaultPath());

    // <state folder>/waiting
    static QString defaultFolder();
    // "1 package is waiting to be written", "3 packages are waiting to be written".
    static QString waitingText(int count);
    // "1 package cannot be made: REASON", "2 packages cannot be made; the latest: REASON".
    static QString failedText(int count, const QString &latestReason);

    QString folder() const { return fFolder; }
    // The failed folder, beside the waiting one: <state folder>/failed.
    QString failedFolder() const;
    QString journal() const { return fJournal; }

    // What a submit's write came to: journals the entry (input, the package dictionary, with the
    // package's path or the failure) and keeps a failed package that got as far as its plan.
    // True when the entry is safe: its package written, or kept to wait.
    bool recordSubmit(const QVariantMap &input, const PackageWriter &writer, bool written) const;

    // An entry that its submit could keep nowhere (no package, no waiting copy), tried again:
    // writes its package of plan, or else keeps it to wait, and journals which ("written",
    // "waiting"). False, with nothing journalled, while it can still be neither.
    bool settleUnsaved(const PackagePlan &plan, const QVariantMap &input,
                       QString *error = nullptr) const;

    // Keeps the package of plan for a later retry; its name, or nothing with the reason.
    std::optional<QString> keep(const PackagePlan &plan, const QVariantMap &input,
                                QString *error = nullptr) const;

    // Journals an entry whose package was never attempted (the reason given), so its guest
    // data is not lost.
    void recordUnwritten(const QVariantMap &input, const QString &reason) const;

    // Makes the queue's folders, waiting and failed (readable by the station's user only), when
    // missing.
    bool makeFolder() const;
    int waitingCount() const;
    int failedCount() const;
    // The failed entries in the order they failed, each as a journal record: "time" (when it
    // failed), "event" failed, "customerId", "photo", "guest", "error" and "failed" (its name).
    QList<QVariantMap> failedRecords() const;

    struct Outcome
    {
        int written = 0;
        int waiting = 0;
        // Moved to the failed folder by this retry: their packages can never be made.
        int failed = 0;
        // Another retry held the queue (only when not waiting for it): nothing was tried.
        bool busy = false;
    };
    enum class Lock { Wait, SkipWhenBusy };
    // Tries every waiting package once, in the order they were kept. A package already in place
    // under one of its names with the very guest data (a retry killed between its write and the
    // removal of its entry) counts as written and is not written a second time.
    Outcome retryAll(Lock lock) const;

    // Removes the waiting and the failed entries kept before `before` (all of them when there is
    // no `before`), each with its photo's copy, and the copies no entry names that are as old:
    // the guests' data has an end. Waits for a retry that holds the queue. The number of entries
    // removed.
    int forgetBefore(const std::optional<QDateTime> &before) const;

private:
    QString entryPath(const QString &name) const;
    QString failedEntryPath(const QString &name) const;
    // keep() into folder, extra added to the entry.
    std::optional<QString> keepIn(const QString &folder, const PackagePlan &plan,
                                  const QVariantMap &input, const QVariantMap &extra,
                                  QString *error) const;
    // Moves the waiting entry name and its photo's copy into the failed folder, the reason
    // added; false (with a diagnostic line) when it stays waiting.
    bool moveToFailed(const QString &name, const QString &reason) const;
    // The last steps of that move, once the failed entry is in place (also those of a move a
    // kill cut short): the copy follows it, the waiting entry goes.
    bool finishMoveToFailed(const QString &name, const QVariantMap &failedEntry) const;

    QString fFolder;
    QString fJournal;
};
