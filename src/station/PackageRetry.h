#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "package/GuestData.h"
#include "package/PackageQueue.h"

class PackageWriter;

// The station's side of the entry journal and the packages waiting to be written: it records
// each submit's write and works the waiting packages off on a worker thread, so the form never
// waits for them, at start, at each hand-off and every minute. An entry that could be kept
// nowhere (neither its package nor a waiting copy could be written) is held in memory and tried
// with every retry until it is written or kept. All of it only while "prefEntryJournal" is on.
// Whatever that setting, the guests' data older than "prefGuestDataDays" is removed at start and
// once a day, on a worker too.
class PackageRetry : public QObject
{
    Q_OBJECT

public:
    explicit PackageRetry(PackageQueue queue = PackageQueue(), QObject *parent = nullptr);
    // Waits for a retry still running (it writes into folders a test may be about to remove),
    // then tries the entries held in memory once more: what is still held is lost.
    ~PackageRetry() override;

    static bool isOn();
    const PackageQueue &queue() const { return fQueue; }

    // PackageQueue::recordSubmit() and recordUnwritten(), when on.
    void recordSubmit(const QVariantMap &input, const PackageWriter &writer, bool written);
    void recordUnwritten(const QVariantMap &input, const QString &reason);

    // Holds an entry that its submit could keep nowhere (plan: its package), so that the next
    // retries write it or keep it to wait; reason is why it could not be kept, for the log.
    void holdUnsaved(const PackagePlan &plan, const QVariantMap &input, const QString &reason);
    // How many entries are held in memory.
    int unsavedCount() const { return static_cast<int>(fUnsaved.size()); }

    // Starts a retry of every held entry and every waiting package unless one runs; one asked
    // for meanwhile runs once the current one has ended.
    void retryNow();

    // Removes the guest data older than "prefGuestDataDays" on a worker, unless a removal runs.
    void removeOldGuestData();

signals:
    // A removal of old guest data has ended.
    void guestDataRemoved(const GuestData::Removed &removed);

    // A retry has ended (also one that found the queue held by quil-package); written and
    // waiting count the waiting packages, unsavedCount() says how many entries are still held.
    void retryFinished(int written, int waiting);

private:
    struct Unsaved
    {
        quint64 id = 0;
        PackagePlan plan;
        QVariantMap input;
    };
    struct Outcome
    {
        PackageQueue::Outcome queue;
        // The held entries now written or kept.
        QList<quint64> settled;
    };
    void publishUnsavedCount();

    PackageQueue fQueue;
    QTimer fTimer;
    QFutureWatcher<Outcome> fWatcher;
    QTimer fRetentionTimer;
    QFutureWatcher<GuestData::Removed> fRetention;
    bool fAgain = false;
    bool fRetentionAgain = false;
    QList<Unsaved> fUnsaved;
    quint64 fNextUnsavedId = 1;
};
