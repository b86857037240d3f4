/*
 * Runs two background jobs over one package queue, a retry and a removal of old guest data, and
 * lets at most one of them run at a time. Timers and callers start them through retryNow() and
 * removeOldGuestData(). Each worker gets copies of what it needs, and its watcher's finished
 * handler brings the result back to this object's thread. The held entries and the two "again"
 * flags are touched there alone, so they need no lock. A request that meets the other job sets a
 * flag, and the finished handlers start what is due.
 */
#include "station/PackageRetry.h"

#include <QtConcurrent>

#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "package/UnsavedEntries.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

constexpr int kRetryIntervalMs = 60 * 1000;
// 86,400,000 ms, which still fits the int that QTimer takes; a 32-bit int ends at about 24.8 days.
constexpr int kRetentionIntervalMs = 24 * 60 * 60 * 1000;

} // namespace

PackageRetry::PackageRetry(PackageQueue queue, QObject *parent)
    : QObject(parent)
    , fQueue(std::move(queue))
{
    fTimer.setInterval(kRetryIntervalMs);
    connect(&fTimer, &QTimer::timeout, this, &PackageRetry::retryNow);
    connect(&fWatcher, &QFutureWatcher<Outcome>::finished, this, [this] {
        const Outcome result = fWatcher.result();
        const PackageQueue::Outcome &outcome = result.queue;
        // A retry with nothing to count writes no line, so the minute timer does not fill the log.
        if (outcome.written > 0 || outcome.waiting > 0 || outcome.failed > 0)
            diag(QStringLiteral("PackageRetry: %1 written, %2 waiting, %3 failed for good%4")
                     .arg(outcome.written)
                     .arg(outcome.waiting)
                     .arg(outcome.failed)
                     .arg(outcome.busy ? QStringLiteral(" (the queue was busy)") : QString()));
        // Taken out by id, not by clearing the list: holdUnsaved() may have added entries while
        // the worker ran, and those were not in its copy.
        if (!result.settled.isEmpty()) {
            fUnsaved.removeIf(
                [&](const Unsaved &entry) { return result.settled.contains(entry.id); });
            diag(QStringLiteral("PackageRetry: %1 entries held in memory are saved now, %2 are "
                                "still held")
                     .arg(result.settled.size())
                     .arg(fUnsaved.size()));
            publishUnsavedCount();
        }
        emit retryFinished(outcome.written, outcome.waiting);
        // The removal goes first when both flags are set. fAgain then stays set, and the removal's
        // own finished handler starts the retry. Each flag is cleared before its call, as the call
        // may have to set it again.
        if (fRetentionAgain) {
            fRetentionAgain = false;
            removeOldGuestData();
        } else if (fAgain) {
            fAgain = false;
            retryNow();
        }
    });
    // Runs whatever the setting: retryNow() asks isOn() at each tick, and held entries are tried
    // even while it is off.
    fTimer.start();
    if (isOn())
        fQueue.makeFolder();

    connect(&fRetention, &QFutureWatcher<GuestData::Removed>::finished, this, [this] {
        const GuestData::Removed removed = fRetention.result();
        if (removed.total() > 0)
            diag(QStringLiteral("PackageRetry: guest data older than %1 days removed: %2 journal "
                                "records, %3 waiting or failed entries, %4 side files")
                     .arg(SettingFallbacks::guestDataDays(SettingsStore::standard()))
                     .arg(removed.records)
                     .arg(removed.entries)
                     .arg(removed.sideFiles));
        if (!removed.error.isEmpty())
            diag(QStringLiteral("PackageRetry: old guest data not removed from the journal: %1")
                     .arg(removed.error));
        emit guestDataRemoved(removed);
        // Set when retryNow() was called during the removal; without this the retry would wait for
        // the next tick or caller.
        if (fAgain) {
            fAgain = false;
            retryNow();
        }
    });
    fRetentionTimer.setInterval(kRetentionIntervalMs);
    connect(&fRetentionTimer, &QTimer::timeout, this, &PackageRetry::removeOldGuestData);
    fRetentionTimer.start();
    // At start, once the event loop runs.
    QTimer::singleShot(0, this, &PackageRetry::removeOldGuestData);
}

void PackageRetry::removeOldGuestData()
{
    // A second request during a removal is dropped, not remembered, unlike one that meets a retry.
    if (fRetention.isRunning())
        return;
    // One after the other: both take the queue's lock, and a retry that found it held would
    // leave the waiting packages for the next one.
    if (fWatcher.isRunning()) {
        fRetentionAgain = true;
        return;
    }
    // The limit is worked out here, before the worker starts, so the whole removal uses one fixed
    // point in time.
    const QDateTime start = GuestData::retentionStart(
        SettingFallbacks::guestDataDays(SettingsStore::standard()), Clock::now());
    const PackageQueue queue = fQueue;
    fRetention.setFuture(
        QtConcurrent::run([queue, start] { return GuestData::forgetBefore(start, queue); }));
}

PackageRetry::~PackageRetry()
{
    // Both workers must have ended before the loop below settles entries on this thread, or a
    // retry could be settling the same ones.
    fWatcher.waitForFinished();
    fRetention.waitForFinished();
    for (const Unsaved &entry : std::as_const(fUnsaved)) {
        // The last chance: nothing holds the entry once the station has ended.
        QString why;
        if (fQueue.settleUnsaved(entry.plan, entry.input, &why))
            continue;
        diagError(QStringLiteral("PackageRetry: the entry of %1 could not be saved and is lost: %2")
                      .arg(entry.plan.customerId, why));
    }
    if (!fUnsaved.isEmpty()) {
        // Cleared before publishing, since the count is read from the list. The shared count would
        // otherwise go on naming entries that this object no longer holds.
        fUnsaved.clear();
        publishUnsavedCount();
    }
}

bool PackageRetry::isOn()
{
    return SettingsStore::standard().boolForKey(sPrefEntryJournal);
}

void PackageRetry::recordSubmit(const QVariantMap &input, const PackageWriter &writer, bool written)
{
    if (isOn())
        fQueue.recordSubmit(input, writer, written);
}

void PackageRetry::recordUnwritten(const QVariantMap &input, const QString &reason)
{
    if (isOn())
        fQueue.recordUnwritten(input, reason);
}

void PackageRetry::holdUnsaved(const PackagePlan &plan, const QVariantMap &input,
                               const QString &reason)
{
    // Ids count up from 1 and are not reused, so a finished retry can name its entries even after
    // the list has changed.
    fUnsaved.append(Unsaved{fNextUnsavedId++, plan, input});
    diagError(
        QStringLiteral("PackageRetry: the entry of %1 could be kept nowhere (%2); it is held in "
                       "memory and tried again with every retry (%3 held)")
            .arg(plan.customerId, reason)
            .arg(fUnsaved.size()));
    publishUnsavedCount();
}

void PackageRetry::publishUnsavedCount()
{
    UnsavedEntries::instance().setCount(unsavedCount());
}

void PackageRetry::retryNow()
{
    // Turning the setting off does not strand the held entries: while there is one, a retry still
    // runs, but leaves the waiting packages alone.
    if (!isOn() && fUnsaved.isEmpty())
        return;
    if (fWatcher.isRunning() || fRetention.isRunning()) {
        // A flag, not a counter: several requests during one run lead to a single further retry,
        // which takes up everything held by then.
        fAgain = true;
        return;
    }
    const PackageQueue queue = fQueue;
    // The worker walks this copy, so holdUnsaved() can append to fUnsaved meanwhile. The setting
    // is read here too, and stays the same for the whole run.
    const QList<Unsaved> unsaved = fUnsaved;
    const bool on = isOn();
    fWatcher.setFuture(QtConcurrent::run([queue, unsaved, on] {
        Outcome outcome;
        // The held entries first: nothing else keeps them.
        for (const Unsaved &entry : unsaved) {
            if (queue.settleUnsaved(entry.plan, entry.input))
                outcome.settled.append(entry.id);
        }
        // When off, the queue's part of the outcome keeps its initial values, and the finished
        // handler still gets the settled ids.
        if (on)
            outcome.queue = queue.retryAll(PackageQueue::Lock::SkipWhenBusy);
        return outcome;
    }));
}
