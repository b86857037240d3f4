#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "package/PackageQueue.h"

class PackageWriter;

// The station's side of the entry journal and the packages waiting to be written: it records
// each submit's write and works the waiting packages off on a worker thread, so the form never
// waits for them, at start, at each hand-off and every minute. All of it only while
// "prefEntryJournal" is on.
class PackageRetry : public QObject
{
    Q_OBJECT

public:
    explicit PackageRetry(PackageQueue queue = PackageQueue(), QObject *parent = nullptr);
    // Waits for a retry still running: it writes into folders a test may be about to remove.
    ~PackageRetry() override;

    static bool isOn();
    const PackageQueue &queue() const { return fQueue; }

    // PackageQueue::recordSubmit() and recordUnwritten(), when on.
    void recordSubmit(const QVariantMap &input, const PackageWriter &writer, bool written);
    void recordUnwritten(const QVariantMap &input, const QString &reason);

    // Starts a retry of every waiting package unless one runs; one asked for meanwhile runs
    // once the current one has ended.
    void retryNow();

signals:
    // A retry has ended (also one that found the queue held by quil-package).
    void retryFinished(int written, int waiting);

private:
    PackageQueue fQueue;
    QTimer fTimer;
    QFutureWatcher<PackageQueue::Outcome> fWatcher;
    bool fAgain = false;
};
