/*
 * Watches a folder tree with inotify and posts WatcherItemChanged once for each changed folder of
 * a batch. WatcherRunLoop::run() polls the inotify descriptor and a wake-up eventfd on the
 * watching thread; each pass calls the stream's readEvents() and then fireDueTimers(). Inside
 * WatcherStream an event travels from parse() to handle() and enqueue(), and waits there until
 * deliver() posts it. The calls must come in the order create(), start(), run(), release(), while
 * stop() may interrupt run() from another thread. WatcherTesting replaces the kernel calls and the
 * clock.
 */
#include "util/watcher.h"

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"
#include "util/LocalNotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What one start of a watch runs with. Every start fills its own record, so two watches running
// on two threads at once never share one.
struct WatchSettings
{
    bool sinceNow = true; // no history: only changes from the start on
    // With 0.0 a change is delivered in the same pass that read it.
    double latencySeconds = 0.0;
    unsigned options = 0;
    double flushPeriodSeconds = -1.0; // negative: no flush timer
};

// IN_ONLYDIR makes adding a watch fail for anything but a folder, which addWatch() relies on when
// an entry has been replaced by a file.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                        IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Bits, so one pending entry can carry both. UserDropped marks a folder that could not be watched,
// KernelDropped an overflow of the inotify queue.
enum DropFlag : unsigned {
    UserDropped = 1,
    KernelDropped = 2,
};

// Bound on the reads handled per wake-up, so a queue that never drains cannot starve the loop.
constexpr int kMaxReadsPerWakeUp = 64;

std::mutex &kernelMutex()
{
    static std::mutex m;
    return m;
}

// Access only with kernelMutex() held.
WatcherTesting::Kernel &kernelOverride()
{
    static WatcherTesting::Kernel kernel;
    return kernel;
}

// Returns a copy with the empty functions filled in by the real system calls. The stored override
// stays as it was set, and a stream keeps its copy, so a later setKernel() does not touch a
// running watch.
WatcherTesting::Kernel currentKernel()
{
    WatcherTesting::Kernel kernel;
    {
        std::lock_guard lock(kernelMutex());
        kernel = kernelOverride();
    }
    if (!kernel.read)
        kernel.read = [](int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); };
    if (!kernel.addWatch)
        kernel.addWatch = [](int fd, const char *path, std::uint32_t mask) {
            return ::inotify_add_watch(fd, path, mask);
        };
    return kernel;
}

// The clock of the latency and the flush timer: the steady clock, or the tests' manual one.
std::atomic<bool> gManualClockOn{false};
// Counted in ticks of the steady clock's own duration, so it converts to a time_point without
// scaling.
std::atomic<Clock::rep> gManualNow{0};

Clock::time_point watchNow()
{
    if (gManualClockOn.load())
        return Clock::time_point(Clock::duration(gManualNow.load()));
    return Clock::now();
}

// The loops of the watches that have started, for advanceClock().
std::mutex &startedLoopsMutex()
{
    static std::mutex m;
    return m;
}

// Weak pointers: being listed does not keep a loop alive. Access only with startedLoopsMutex()
// held.
std::vector<std::weak_ptr<WatcherRunLoop>> &startedLoops()
{
    static std::vector<std::weak_ptr<WatcherRunLoop>> loops;
    return loops;
}

void addStartedLoop(const WatcherRunLoopRef &loop)
{
    std::lock_guard lock(startedLoopsMutex());
    startedLoops().push_back(loop);
}

void removeStartedLoop(const WatcherRunLoop *loop)
{
    std::lock_guard lock(startedLoopsMutex());
    auto &loops = startedLoops();
    std::erase_if(loops, [loop](const std::weak_ptr<WatcherRunLoop> &entry) {
        const WatcherRunLoopRef held = entry.lock();
        // Entries whose loop is already gone are swept out along the way.
        return !held || held.get() == loop;
    });
}

void writeToStandardOutput(const char *text)
{
    std::fputs(text, stdout);
    // Flushed at once, so the line is not held back in the buffer when standard output is a pipe
    // or a file.
    std::fflush(stdout);
}

QString errorText(int error)
{
    return PosixIo::errorText(error);
}

} // namespace

// One running watch of a folder tree on inotify. Everything but stop() runs on the watching
// thread; stop() may come from any thread.
class WatcherStream
{
public:
    WatcherStream(const QString &path, const WatchSettings &settings, WatcherRunLoopRef loop)
        : fRoot(QFile::encodeName(path))
        , fSettings(settings)
        , fKernel(currentKernel())
        , fLoop(std::move(loop))
    {
        // Child paths are built as folder, slash, name, and forgetTree() compares by prefix, so
        // "/a/b//" is cut to "/a/b". A lone "/" is kept.
        while (fRoot.size() > 1 && fRoot.endsWith('/'))
            fRoot.chop(1);
    }

    ~WatcherStream()
    {
        // Covers a stream that was never released; release() leaves -1 behind, so the descriptor
        // is not closed twice.
        if (fFd >= 0)
            ::close(fFd);
    }

    // A copy would close the same descriptor a second time.
    WatcherStream(const WatcherStream &) = delete;
    WatcherStream &operator=(const WatcherStream &) = delete;

    WatcherRunLoop &runLoop() { return *fLoop; }

    bool create()
    {
        // Non-blocking, so readEvents() can read until the queue is empty without hanging.
        // Close-on-exec keeps the descriptor out of started programs.
        fFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fFd < 0) {
            diagError(QStringLiteral("Unable to create the event stream for %1: %2")
                          .arg(QFile::decodeName(fRoot), errorText(errno)));
            return false;
        }
        return true;
    }

    bool start()
    {
        // Without IN_DONT_FOLLOW, unlike addWatch(): the root itself may be a link to a folder. A
        // root that cannot be watched fails the start, while a failing sub-folder is merely
        // reported.
        const int wd = fKernel.addWatch(fFd, fRoot.constData(), kFolderEvents);
        if (wd < 0) {
            diagError(QStringLiteral("Unable to watch %1: %2")
                          .arg(QFile::decodeName(fRoot), errorText(errno)));
            return false;
        }
        fPaths.insert(wd, fRoot);
        // false, because what is there at the start is not a change.
        watchFoldersBelow(fRoot, false);

        if (fSettings.flushPeriodSeconds >= 0.0)
            fNextFlush = watchNow() + duration(fSettings.flushPeriodSeconds);
        // A plain pointer: release() must clear it before the stream goes away. From here on run()
        // polls this stream.
        fLoop->fStream = this;
        addStartedLoop(fLoop);
        return true;
    }

    // -1 before create() and after release(); poll() skips negative descriptors.
    int fd() const { return fFd; }

    // Milliseconds until the next timer is due (0: due now), or -1 without a timer.
    int millisecondsToNextTimer() const
    {
        // The earlier of the two timers wins, the end of the batch's latency or the next flush.
        std::optional<Clock::time_point> next = fDeliverAt;
        if (fNextFlush && (!next || *fNextFlush < *next))
            next = fNextFlush;
        if (!next)
            return -1;
        // Rounded up: with 1.2 ms left the answer is 2. Rounding down would wake the loop too
        // early and make it spin until the time is reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - watchNow());
        if (left.count() <= 0)
            return 0;
        if (gManualClockOn.load())
            return -1; // only advanceClock() moves that clock, and it wakes the loop
        // Capped at 1 << 30 ms, about 12 days, to fit the int that poll() takes. Waking early does
        // no harm, as the time left is then worked out again.
        return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }

    void fireDueTimers()
    {
        const auto now = watchNow();
        // One delivery per pass is enough: a flush empties the whole batch and resets its latency
        // timer too.
        if (fNextFlush && *fNextFlush <= now) {
            // Repeating, first due one period after the start; missed periods are not made up.
            const auto period = duration(fSettings.flushPeriodSeconds);
            // With a period of 3 s, a flush due at 3 s and a clock at 10 s, the next one is set to
            // 12 s and one delivery is made. The test for a positive period keeps a zero period
            // from looping forever.
            do
                *fNextFlush += period;
            while (period.count() > 0 && *fNextFlush <= now);
            deliver();
        } else if (fDeliverAt && *fDeliverAt <= now) {
            deliver();
        }
    }

    void readEvents()
    {
        // Aligned for the event records and large enough to take many of them in one read.
        alignas(inotify_event) char buffer[64 * 1024];
        // What is left after the last read stays in the kernel queue, and the next poll() returns
        // at once for it. An interrupted read uses up one turn.
        for (int reads = 0; reads < kMaxReadsPerWakeUp && fFd >= 0; ++reads) {
            const ssize_t n = fKernel.read(fFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // EAGAIN is the normal end: the queue has been emptied.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    diagError(QStringLiteral("Reading the event stream failed: %1")
                                  .arg(errorText(errno)));
                return;
            }
            parse(buffer, static_cast<size_t>(n));
        }
    }

    // No event is delivered once this returns (apart from one being handed over right now).
    void stop()
    {
        // Set before the loop is woken, so a delivery under way sees it before its next post.
        fStopped = true;
        fLoop->stop();
    }

    bool isStopped() const { return fStopped; }

    // Ends the watch: its timers and the kernel queue. On the watching thread only.
    void release()
    {
        fStopped = true;
        // Cleared only if the loop still points to this stream.
        if (fLoop->fStream == this)
            fLoop->fStream = nullptr;
        removeStartedLoop(fLoop.get());
        // Wakes anyone in settleForTesting(), who would otherwise wait for a pass that never
        // comes.
        fLoop->finish();
        if (fFd >= 0)
            ::close(fFd);
        // Marks the descriptor as closed for readEvents(), fd() and the destructor.
        fFd = -1;
        fDeliverAt.reset();
        fNextFlush.reset();
        fPaths.clear();
        fPending.clear();
        fPendingIndex.clear();
    }

private:
    struct Pending
    {
        QByteArray folder;
        // DropFlag bits; 0 is a plain change.
        unsigned flags = 0;
    };

    static Clock::duration duration(double seconds)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void parse(const char *data, size_t size)
    {
        size_t offset = 0;
        while (offset + sizeof(inotify_event) <= size) {
            inotify_event event;
            // Copied out, so the record's alignment within the buffer does not matter.
            std::memcpy(&event, data + offset, sizeof event);
            // The name is padded with zero bytes. For "a.txt" event.len is 16, so the record takes
            // 16 + 16 = 32 bytes, and strnlen() cuts the name back to 5.
            const size_t total = sizeof event + event.len;
            // A record that runs past the data ends the parsing. The subtraction cannot wrap,
            // since the loop condition keeps offset below size.
            if (total > size - offset)
                return;
            const char *name = data + offset + sizeof event;
            handle(event, QByteArray(name, static_cast<qsizetype>(::strnlen(name, event.len))));
            offset += total;
        }
    }

    void handle(const inotify_event &event, const QByteArray &name)
    {
        // Tested first, because an overflow event has the descriptor -1 and would be dropped by
        // the lookup below.
        if (event.mask & IN_Q_OVERFLOW) {
            enqueue(fRoot, KernelDropped);
            // Folders made during the overflow have no watch yet. For a folder already watched,
            // inotify returns the same descriptor, so its map entry is just written again.
            watchFoldersBelow(fRoot, false);
            return;
        }
        const auto found = fPaths.constFind(event.wd);
        // Events still queued for a watch that forgetTree() removed end here.
        if (found == fPaths.constEnd())
            return;
        // A copy, because forgetTree() and addWatch() below change the map.
        const QByteArray folder = found.value();
        if (event.mask & IN_IGNORED) {
            // The kernel has dropped this watch, as it does when the folder is deleted.
            fPaths.remove(event.wd);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // A sub-folder's own removal shows as a change of its parent.
            if (folder == fRoot)
                enqueue(folder, 0);
            return;
        }
        // Renaming a folder from a to b inside the tree arrives as IN_MOVED_FROM for a, then
        // IN_MOVED_TO for b: the watches under the old name go, then new ones are made under the
        // new name.
        if ((event.mask & IN_ISDIR) && !name.isEmpty()) {
            const QByteArray child = folder + '/' + name;
            if (event.mask & IN_MOVED_FROM)
                forgetTree(child);
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                watchNewFolder(child);
        }
        // The folder is queued, not the entry in it, so a hundred changed files in one folder make
        // one pending entry.
        enqueue(folder, 0);
    }

    // A folder that appeared while watching: watch its whole tree. What it already holds was
    // made before the watches were in place, so every folder of it that holds anything counts
    // as changed.
    void watchNewFolder(const QByteArray &folder)
    {
        // The watch comes before the listing. An entry made in between shows up in the listing, as
        // an event, or both; the other order could miss it.
        if (addWatch(folder, true))
            watchFoldersBelow(folder, true);
    }

    bool addWatch(const QByteArray &folder, bool whileRunning)
    {
        // With IN_DONT_FOLLOW and IN_ONLYDIR a link is refused with ENOTDIR, so links cannot lead
        // the watch out of the tree or round in circles.
        const int wd = fKernel.addWatch(fFd, folder.constData(), kFolderEvents | IN_DONT_FOLLOW);
        if (wd >= 0) {
            fPaths.insert(wd, folder);
            return true;
        }
        // Kept before other calls can change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return false; // gone again, or a link: nothing to watch
        // Reported once per stream: when the limit on watches is reached, each further folder
        // would fail in the same way.
        if (!fWatchFailureReported) {
            fWatchFailureReported = true;
            diagError(QStringLiteral("Unable to watch %1: %2")
                          .arg(QFile::decodeName(folder), errorText(error)));
        }
        // Whatever happens in that folder from now on is lost.
        if (whileRunning)
            enqueue(fRoot, UserDropped);
        return false;
    }

    // Watches every folder below the (already watched) folder.
    void watchFoldersBelow(const QByteArray &folder, bool whileRunning)
    {
        // A list of folders still to visit takes the place of recursion, so a deep tree does not
        // use up the thread's stack.
        QList<QByteArray> todo{folder};
        while (!todo.isEmpty()) {
            const QByteArray current = todo.takeLast();
            // The folder may be gone or unreadable by now. It is skipped and the rest of the list
            // goes on.
            DIR *dir = ::opendir(current.constData());
            if (!dir)
                continue;
            bool anyEntry = false;
            while (const dirent *entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                anyEntry = true;
                const QByteArray child = current + '/' + entry->d_name;
                bool isFolder = entry->d_type == DT_DIR;
                // Some file systems do not fill in the type. lstat() then decides, so a link to a
                // folder is not taken for a folder.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st;
                    isFolder = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                // Watched first and listed later, when its turn comes in the list.
                if (isFolder && addWatch(child, whileRunning))
                    todo.append(child);
            }
            ::closedir(dir);
            // An empty new folder is not queued itself; its parent already counts as changed.
            if (anyEntry && whileRunning)
                enqueue(current, 0);
        }
    }

    // A folder moved out of sight: its watches would go on reporting from outside the tree.
    void forgetTree(const QByteArray &folder)
    {
        // The slash keeps "/r/ab" from being taken as part of "/r/a".
        const QByteArray below = folder + '/';
        for (auto it = fPaths.begin(); it != fPaths.end();) {
            if (it.value() == folder || it.value().startsWith(below)) {
                ::inotify_rm_watch(fFd, it.key());
                it = fPaths.erase(it);
            } else {
                ++it;
            }
        }
    }

    void enqueue(const QByteArray &folder, unsigned flags)
    {
        // After a stop nothing is collected any more.
        if (fStopped)
            return;
        const auto found = fPendingIndex.constFind(folder);
        if (found != fPendingIndex.constEnd()) {
            // A folder already in the batch keeps its place and gains the new flags.
            fPending[found.value()].flags |= flags;
        } else {
            // The size before the append is the index the new entry will have.
            fPendingIndex.insert(folder, fPending.size());
            fPending.append({folder, flags});
        }
        // The latency counts from the first change of a batch, later ones do not push it back.
        if (!fDeliverAt)
            fDeliverAt = watchNow() + duration(fSettings.latencySeconds);
    }

    void deliver()
    {
        fDeliverAt.reset();
        // Taken out before the first post, so the members are ready for a new batch even when a
        // stop ends the loop below early. The clear() puts the moved-from list into a known empty
        // state.
        const QList<Pending> events = std::move(fPending);
        fPending.clear();
        fPendingIndex.clear();
        for (const Pending &event : events) {
            // Asked again before each entry, because a receiver of the previous post may have
            // called stop(). The rest of the batch is then discarded.
            if (fStopped)
                return;
            if (event.flags & UserDropped) {
                writeToStandardOutput("BAD NEWS! We dropped events.\n");
                writeToStandardOutput("Forcing a full rescan.\n");
            }
            if (event.flags & KernelDropped) {
                writeToStandardOutput("REALLY BAD NEWS! The kernel dropped events.\n");
                writeToStandardOutput("Forcing a full rescan.\n");
            }
            // The notification names neither the folder nor the flags; a receiver learns just that
            // something changed.
            LocalNotificationCenter::defaultCenter().post(QStringLiteral("WatcherItemChanged"),
                                                          nullptr);
        }
    }

    QByteArray fRoot;
    const WatchSettings fSettings;
    const WatcherTesting::Kernel fKernel;
    // Shared, because others may hold the loop longer than the stream lives.
    const WatcherRunLoopRef fLoop;
    // Atomic because stop() writes it from other threads; the pending batch and the timers belong
    // to the watching thread.
    std::atomic<bool> fStopped{false};
    bool fWatchFailureReported = false;
    int fFd = -1;
    std::optional<Clock::time_point> fDeliverAt; // end of the current batch's latency
    std::optional<Clock::time_point> fNextFlush;
    QHash<int, QByteArray> fPaths; // watch descriptor -> folder
    QList<Pending> fPending;       // folders changed since the last delivery, first change first
    // Folder to its position in fPending. The two must be filled and cleared together.
    QHash<QByteArray, qsizetype> fPendingIndex;
};

// --- WatcherRunLoop

WatcherRunLoop::WatcherRunLoop()
    : fWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fWakeFd < 0)
        diagError(QStringLiteral("Unable to create the watcher's wake-up event: %1")
                      .arg(errorText(errno)));
}

WatcherRunLoop::~WatcherRunLoop()
{
    if (fWakeFd >= 0)
        ::close(fWakeFd);
}

void WatcherRunLoop::run()
{
    for (;;) {
        {
            // The flag stays set, so a stop() that comes before run() ends it on the first pass.
            std::lock_guard lock(fMutex);
            if (fStopped)
                break;
        }
        // Without a stream the second descriptor is -1 and poll() ignores it; the loop then waits
        // for the wake-up alone.
        pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fStream ? fStream->fd() : -1, POLLIN, 0}};
        const int timeout = fStream ? fStream->millisecondsToNextTimer() : -1;
        if (fWakeFd < 0 && timeout < 0 && fds[1].fd < 0)
            break; // nothing could ever end the wait
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            diagError(QStringLiteral("The watcher's loop failed: %1").arg(errorText(errno)));
            break;
        }
        // Taken after the wake-up, so this pass reads whatever was queued before it was asked for.
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(fMutex);
            asked = fPassesAsked;
        }
        if (fds[0].revents & POLLIN) {
            // Resets the event's counter; otherwise the next poll() would return at once.
            eventfd_t value;
            ::eventfd_read(fWakeFd, &value);
        }
        // Events are read before the timers are looked at, so a change that is already queued
        // still joins a batch due in this pass.
        if (fStream)
            fStream->readEvents();
        if (fStream)
            fStream->fireDueTimers();
        {
            std::lock_guard lock(fMutex);
            fPassesServed = asked;
        }
        fPassServed.notify_all();
    }
    // Every way out of the loop ends here, so waiters are released after an error as well.
    finish();
}

void WatcherRunLoop::finish()
{
    {
        // Set under the mutex, so a waiter cannot test the condition and then miss the
        // notification.
        std::lock_guard lock(fMutex);
        fFinished = true;
    }
    fPassServed.notify_all();
}

bool WatcherRunLoop::settleForTesting(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(fMutex);
    // No pass will follow any more, so there is nothing to wait for.
    if (fFinished)
        return true;
    // With four passes asked for so far the target is 5, and the wait ends once fPassesServed
    // reaches 5, the loop finishes, or the timeout runs out, which gives false.
    const std::uint64_t target = ++fPassesAsked;
    if (fWakeFd >= 0)
        ::eventfd_write(fWakeFd, 1);
    return fPassServed.wait_for(lock, timeout,
                                [&] { return fFinished || fPassesServed >= target; });
}

void WatcherRunLoop::stop()
{
    std::lock_guard lock(fMutex);
    fStopped = true;
    // Ends a poll() that may be waiting without a time limit.
    if (fWakeFd >= 0)
        ::eventfd_write(fWakeFd, 1);
}

bool WatcherRunLoop::isStopped() const
{
    std::lock_guard lock(fMutex);
    return fStopped;
}

// --- the two forms

void doInstallTheWatcher(const QString &path)
{
    // A latency of 1 s and a flush every 3 s.
    const WatchSettings settings{true, 1.0, 0, 3.0};
    const auto loop = std::make_shared<WatcherRunLoop>();
    WatcherStream stream(path, settings, loop);
    if (!stream.create())
        return;
    if (!stream.start()) {
        diagError(QStringLiteral("doInstallTheWatcher: failed to start the FSEventStream"));
        stream.release();
        return;
    }
    // Posted before run(), which blocks this thread until the loop ends: the receiver gets the
    // loop here and can stop it later, or already while the post is handled.
    LocalNotificationCenter::defaultCenter().post(
        QStringLiteral("WatcherStarted"), nullptr,
        QVariantMap{
            {QStringLiteral("CFRunLoopRef"), QVariant::fromValue<WatcherRunLoopRef>(loop)}});
    loop->run();
    // run() may also have ended through an error, so the stream is marked as stopped in either
    // case.
    stream.stop();
    stream.release();
}

watcher::~watcher() = default;

void watcher::doInstall(const QString &path)
{
    // A latency of 3 s and, with the negative period, no flush timer.
    const WatchSettings settings{true, 3.0, 0, -1.0};
    // Shared, because doStop() on another thread may still use the stream while this function is
    // finishing.
    auto stream =
        std::make_shared<WatcherStream>(path, settings, std::make_shared<WatcherRunLoop>());
    if (!stream->create())
        return;
    if (!stream->start()) {
        diagError(QStringLiteral("doInstall: failed to start the FSEventStream"));
        stream->release();
        return;
    }
    {
        std::lock_guard lock(fMutex);
        // A second installation is refused. The new stream has already started and is released
        // again; the one in place runs on.
        if (fFSEventStreamRef) {
            diagWarning(QStringLiteral("doInstall: this watcher already watches a folder"));
            stream->release();
            return;
        }
        fFSEventStreamRef = stream;
    }
    // Outside the lock, as it blocks until the watch ends and doStop() needs the mutex.
    stream->runLoop().run();
    {
        std::lock_guard lock(fMutex);
        // doStop() may have emptied the member, and another doInstall() may have filled it since,
        // so only this function's own stream is cleared.
        if (fFSEventStreamRef == stream)
            fFSEventStreamRef.reset();
    }
    stream->stop();
    stream->release();
}

void watcher::doStop()
{
    std::shared_ptr<WatcherStream> stream;
    {
        std::lock_guard lock(fMutex);
        // Moved out under the lock, so a second doStop() finds nothing. After that isWatching() is
        // false, even if the loop is still winding down.
        stream = std::move(fFSEventStreamRef);
        fFSEventStreamRef.reset();
    }
    // The watching thread releases what it created once its loop has ended.
    if (stream)
        stream->stop();
}

bool watcher::isWatching() const
{
    std::lock_guard lock(fMutex);
    return fFSEventStreamRef != nullptr;
}

namespace WatcherTesting {

void setKernel(Kernel kernel)
{
    std::lock_guard lock(kernelMutex());
    // Affects streams constructed from now on. An empty Kernel brings the real system calls back.
    kernelOverride() = std::move(kernel);
}

void setManualClock(bool on)
{
    // The manual clock starts at the present steady time, so timers already set do not jump.
    // Switching it on twice keeps the time it has been advanced to.
    if (on && !gManualClockOn.load())
        gManualNow.store(Clock::now().time_since_epoch().count());
    gManualClockOn.store(on);
}

bool advanceClock(std::chrono::milliseconds by)
{
    gManualNow.fetch_add(std::chrono::duration_cast<Clock::duration>(by).count());
    std::vector<WatcherRunLoopRef> loops;
    {
        // The loops are copied under the lock and waited for without it, because release() on a
        // watching thread takes the same mutex to remove its loop.
        std::lock_guard lock(startedLoopsMutex());
        for (const std::weak_ptr<WatcherRunLoop> &entry : startedLoops())
            if (WatcherRunLoopRef loop = entry.lock())
                loops.push_back(std::move(loop));
    }
    bool settled = true;
    // The wait stands before the && so that each loop gets its pass even after an earlier one
    // timed out.
    for (const WatcherRunLoopRef &loop : loops)
        settled = loop->settleForTesting(std::chrono::seconds(10)) && settled;
    return settled;
}

} // namespace WatcherTesting
