#include "station/PackageRetry.h"

#include <QtConcurrent>

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

namespace {

constexpr int kRetryIntervalMs = 60 * 1000;

} // namespace

PackageRetry::PackageRetry(PackageQueue queue, QObject *parent)
    : QObject(parent)
    , fQueue(std::move(queue))
{
    fTimer.setInterval(kRetryIntervalMs);
    connect(&fTimer, &QTimer::timeout, this, &PackageRetry::retryNow);
    connect(&fWatcher, &QFutureWatcher<PackageQueue::Outcome>::finished, this, [this] {
        const PackageQueue::Outcome outcome = fWatcher.result();
        if (outcome.written > 0 || outcome.waiting > 0 || outcome.failed > 0)
            diag(QStringLiteral("PackageRetry: %1 written, %2 waiting, %3 failed for good%4")
                     .arg(outcome.written)
                     .arg(outcome.waiting)
                     .arg(outcome.failed)
                     .arg(outcome.busy ? QStringLiteral(" (the queue was busy)") : QString()));
        emit retryFinished(outcome.written, outcome.waiting);
        if (fAgain) {
            fAgain = false;
            retryNow();
        }
    });
    fTimer.start();
    if (isOn())
        fQueue.makeFolder();
}

PackageRetry::~PackageRetry()
{
    fWatcher.waitForFinished();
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

void PackageRetry::retryNow()
{
    if (!isOn())
        return;
    if (fWatcher.isRunning()) {
        fAgain = true;
        return;
    }
    const PackageQueue queue = fQueue;
    fWatcher.setFuture(
        QtConcurrent::run([queue] { return queue.retryAll(PackageQueue::Lock::SkipWhenBusy); }));
}
