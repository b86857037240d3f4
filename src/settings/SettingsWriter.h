#pragma once

#include "settings/SettingsFile.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

// The disk work of one settings store, done on a thread of its own so the thread that owns the
// store never waits for the lock file, the write or the flush to the disk. One job at a time:
// the store hands over the next one only after it has taken the outcome of the last, so saves
// reach the file in the order they were made and changes made meanwhile go out together.
namespace SettingsWriter {

struct Job
{
    enum class Kind {
        Save, // lock, merge the changes over the file, write, flush, rename
        Read  // read the file another program changed
    };
    Kind kind = Kind::Save;
    QString path;
    SettingsFile::Changes changes;
    // The store's persistent layer when the job was handed over, so the keys whose value on disk
    // differs from it are found here rather than by the store. A save writes it in place of a
    // file that cannot be read.
    QVariantMap base;
    // Test seam: runs on the thread doing the job, before its disk work.
    std::function<void()> beforeDiskWork;
};

struct Outcome
{
    Job::Kind kind = Job::Kind::Save;
    // Save: what mergeAndWrite answered.
    SettingsFile::WriteResult write;
    // Read: what was read.
    SettingsFile::Snapshot read;
    // Whenever the file could be read or was written: the values now on disk, their stamp, and
    // the keys whose value there differs from Job::base (sorted).
    QVariantMap disk;
    SettingsFile::Stamp diskStamp;
    QStringList differing;
    // The file's stamp once the job was done.
    SettingsFile::Stamp stampAfter;
};

// Does a job on the calling thread.
Outcome run(const Job &job);

class Thread
{
public:
    // notify is called on the writer thread after each outcome is ready.
    explicit Thread(std::function<void()> notify);
    // Waits for the job being done, then stops the thread.
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Hands a job over; the outcome of the last one must have been taken.
    void start(Job job);
    // The outcome, once it is ready.
    std::optional<Outcome> take();
    // Waits for the outcome of the job handed over last.
    Outcome wait();

private:
    void loop();

    std::function<void()> fNotify;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::optional<Job> fJob;
    std::optional<Outcome> fOutcome;
    bool fStopping = false;
    std::unique_ptr<QThread> fThread;
};

} // namespace SettingsWriter
