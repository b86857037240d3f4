#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

// Watches one folder tree (inotify) and announces every change inside the process.
//
// Notifications are posted on the watching thread through LocalNotificationCenter, with no
// sender object:
//   "WatcherStarted"      {"CFRunLoopRef": WatcherRunLoopRef}  doInstallTheWatcher only, once
//                                                              the watch runs
//   "WatcherItemChanged"  {}                                   once per delivered event
// Observe one by name with LocalNotificationCenter::addObserver; with a queued or automatic
// connection, an observer living on another thread gets the call queued onto its own thread.
//
// Changes are reported per folder: all changes inside one folder within the latency make one
// event, as do the changes of a folder's own entries (a file created, removed, renamed, written,
// its attributes changed). Sub-folders created while watching are watched too.

class WatcherRunLoop;
class WatcherStream;
using WatcherRunLoopRef = std::shared_ptr<WatcherRunLoop>;

// The loop a watch runs on its calling thread: it serves the watch's kernel queue and its timers
// and nothing else (it is not a Qt event loop, so it works on any thread). stop() may be called
// from any thread, also before run() has started (run() then returns at once); a stopped loop
// stays stopped.
class WatcherRunLoop
{
public:
    WatcherRunLoop();
    ~WatcherRunLoop();
    WatcherRunLoop(const WatcherRunLoop &) = delete;
    WatcherRunLoop &operator=(const WatcherRunLoop &) = delete;

    // Blocks until stop().
    void run();
    void stop();
    bool isStopped() const;

    // Test seam (WatcherTesting::advanceClock): wakes the loop and waits until it has served one
    // full pass begun after the call, or has ended. False when that took longer than timeout.
    bool settleForTesting(std::chrono::milliseconds timeout);

private:
    friend class WatcherStream;

    void finish();

    mutable std::mutex fMutex;
    bool fStopped = false;
    int fWakeFd = -1;
    // The watch served by run(); only touched on the watching thread.
    WatcherStream *fStream = nullptr;
    // Passes asked for by settleForTesting() and passes served; true once the loop serves no more.
    std::condition_variable fPassServed;
    std::uint64_t fPassesAsked = 0;
    std::uint64_t fPassesServed = 0;
    bool fFinished = false;
};

Q_DECLARE_METATYPE(WatcherRunLoopRef)

// Watches path with a latency of 1 second and flushes pending events every 3 seconds; posts
// "WatcherStarted" with the run loop, then blocks until that run loop is stopped from outside.
// Returns at once (diagnostic line) when the folder cannot be watched.
void doInstallTheWatcher(const QString &path);

class watcher
{
public:
    watcher() = default;
    ~watcher();
    watcher(const watcher &) = delete;
    watcher &operator=(const watcher &) = delete;

    // Watches path with a latency of 3 seconds, no flush timer and no start notification; blocks
    // until doStop(). Returns at once (diagnostic line) when the folder cannot be watched or this
    // watcher already runs. The watcher must outlive the call.
    void doInstall(const QString &path);
    // Stops the running watch, from any thread; the blocking doInstall() then returns. Does
    // nothing when no watch runs.
    void doStop();
    // True from the moment the watch runs until it is stopped.
    bool isWatching() const;

private:
    mutable std::mutex fMutex;
    std::shared_ptr<WatcherStream> fFSEventStreamRef;
};

// Test seam: the two calls into the kernel's event queue. Set it before a watch starts; each watch
// takes a copy when it starts. Members left empty use read(2) and inotify_add_watch(2).
namespace WatcherTesting {

struct Kernel
{
    std::function<ssize_t(int fd, void *buffer, size_t size)> read;
    std::function<int(int fd, const char *path, std::uint32_t mask)> addWatch;
};

void setKernel(Kernel kernel);

// A clock that stands still until advanceClock() moves it, for the latency and the flush timer of
// every watch. Switch it on before the watches start, and off when done.
void setManualClock(bool on);

// Moves the manual clock on by the given time (0: not at all), then waits until every watch that
// has started has read all the events the kernel holds for it so far and fired every timer now
// due; the notifications of that pass have been posted when this returns. False when a watch took
// longer than a few seconds.
bool advanceClock(std::chrono::milliseconds by);

} // namespace WatcherTesting
