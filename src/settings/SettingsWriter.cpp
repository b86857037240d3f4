/*
 * Carries out one disk job, a merging save or a read, and works out which keys on disk differ from
 * the layer the job was handed. run() does this on whichever thread calls it, while Thread repeats
 * it on a thread of its own. start() fills fJob, loop() moves the job out and leaves the result in
 * fOutcome, and take() or wait() empties that slot again. One mutex guards both slots and the stop
 * flag; one condition variable wakes the loop and a waiting caller.
 */
#include "settings/SettingsWriter.h"

#include "settings/SettingValue.h"

#include <QThread>

namespace SettingsWriter {

namespace {

// The keys present in one map only or with another value there, walking both in key order.
QStringList differingKeys(const QVariantMap &a, const QVariantMap &b)
{
    QStringList keys;
    auto i = a.cbegin();
    auto j = b.cbegin();
    while (i != a.cend() || j != b.cend()) {
        // The end tests come before the key comparison because an iterator at its end has no key
        // to read. Keys a, c against b, c append a, then b, and compare values for c.
        if (j == b.cend() || (i != a.cend() && i.key() < j.key())) {
            keys.append(i.key());
            ++i;
        } else if (i == a.cend() || j.key() < i.key()) {
            keys.append(j.key());
            ++j;
        } else {
            if (!SettingValue::same(i.value(), j.value()))
                keys.append(i.key());
            ++i;
            ++j;
        }
    }
    return keys;
}

} // namespace

Outcome run(const Job &job)
{
    Outcome outcome;
    outcome.kind = job.kind;
    if (job.beforeDiskWork)
        job.beforeDiskWork();
    bool readable = false;
    if (job.kind == Job::Kind::Save) {
        // The store's settings are what an unreadable file is replaced with.
        outcome.write = SettingsFile::mergeAndWrite(
            job.path, job.changes, SettingsFile::OverLimit::KeepWhatFits, &job.base);
        if (outcome.write.outcome == SettingsFile::WriteResult::Outcome::Saved) {
            readable = true;
            outcome.disk = outcome.write.written.values;
            outcome.diskStamp = outcome.write.written.stamp;
        }
    } else {
        outcome.read = SettingsFile::read(job.path);
        if (outcome.read.status == SettingsFile::Status::Ok ||
            outcome.read.status == SettingsFile::Status::Missing) {
            readable = true;
            outcome.disk = outcome.read.values;
            outcome.diskStamp = outcome.read.stamp;
        }
    }
    // After a failed job disk and differing stay empty, which must not be taken for a file without
    // keys; write or read tells the two apart.
    if (readable)
        outcome.differing = differingKeys(job.base, outcome.disk);
    outcome.stampAfter = SettingsFile::stampOf(job.path);
    return outcome;
}

Thread::Thread(std::function<void()> notify)
    : fNotify(std::move(notify))
    , fThread(QThread::create([this] { loop(); }))
{
    fThread->setObjectName(QStringLiteral("settings writer"));
    fThread->start();
}

Thread::~Thread()
{
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fChanged.notify_all();
    fThread->wait();
}

void Thread::start(Job job)
{
    {
        std::lock_guard lock(fMutex);
        fJob = std::move(job);
        fOutcome.reset();
    }
    fChanged.notify_all();
}

std::optional<Outcome> Thread::take()
{
    std::lock_guard lock(fMutex);
    std::optional<Outcome> outcome = std::move(fOutcome);
    fOutcome.reset();
    return outcome;
}

Outcome Thread::wait()
{
    std::unique_lock lock(fMutex);
    fChanged.wait(lock, [this] { return fOutcome.has_value(); });
    Outcome outcome = std::move(*fOutcome);
    fOutcome.reset();
    return outcome;
}

void Thread::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fJob.has_value() || fStopping; });
            // A pending job goes before fStopping, so a save handed over just before destruction
            // is still done.
            if (!fJob)
                return;
            job = std::move(*fJob);
            fJob.reset();
        }
        Outcome outcome = run(job);
        {
            std::lock_guard lock(fMutex);
            fOutcome = std::move(outcome);
        }
        fChanged.notify_all();
        // Called with fMutex released, so the callback may itself call take() without a deadlock.
        fNotify();
    }
}

} // namespace SettingsWriter
