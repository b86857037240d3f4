#include "util/watcher.h"
#include "common/TestSupport.h"
#include "util/LocalNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr int kWaitMs = 15000;

// Makes every watch read what the kernel holds for it, moves the manual clock on by the given
// time and fires what is then due; the notifications of that are posted when this returns.
bool advance(int ms)
{
    return WatcherTesting::advanceClock(milliseconds(ms));
}

// Runs doInstallTheWatcher on a thread of its own and counts what it posts. Stopping goes
// through the run loop handed over in "WatcherStarted", as any caller would do it.
class RunningWatcher
{
public:
    explicit RunningWatcher(const QString &root)
    {
        LocalNotificationCenter &center = LocalNotificationCenter::defaultCenter();
        center.addObserver(
            &fContext, QStringLiteral("WatcherStarted"), [this](QObject *, const QVariant &info) {
                std::lock_guard lock(fMutex);
                fLoop =
                    info.toMap().value(QStringLiteral("CFRunLoopRef")).value<WatcherRunLoopRef>();
            });
        center.addObserver(&fContext, QStringLiteral("WatcherItemChanged"),
                           [this](QObject *, const QVariant &info) {
                               if (info.toMap().isEmpty())
                                   ++fChanged;
                           });
        fThread = std::thread([root] { doInstallTheWatcher(root); });
        fStarted = QTest::qWaitFor([this] { return loop() != nullptr; }, kWaitMs);
    }

    ~RunningWatcher() { stop(); }

    bool started() const { return fStarted; }
    int changes() const { return fChanged; }
    bool waitForChanges(int count)
    {
        return QTest::qWaitFor([&] { return fChanged >= count; }, kWaitMs);
    }

    // Ends the blocking call. The stop request queues behind a delivery in progress, so every
    // event of a batch already handed over is counted once this returns.
    void stop()
    {
        if (const WatcherRunLoopRef l = loop())
            l->stop();
        if (fThread.joinable())
            fThread.join();
    }

private:
    WatcherRunLoopRef loop() const
    {
        std::lock_guard lock(fMutex);
        return fLoop;
    }

    QObject fContext;
    mutable std::mutex fMutex;
    WatcherRunLoopRef fLoop;
    std::atomic<int> fChanged{0};
    std::thread fThread;
    bool fStarted = false;
};

// Runs watcher::doInstall on a thread of its own; stops it when going out of scope, so a failed
// expectation never leaves the test waiting for the blocking call.
class RunningInstance
{
public:
    RunningInstance(watcher &w, const QString &root)
        : fWatcher(w)
        , fDone(std::async(std::launch::async, [&w, root] { w.doInstall(root); }))
    {
    }
    ~RunningInstance()
    {
        fWatcher.doStop();
        fDone.wait();
    }

    // True when the blocking call has returned.
    bool ended()
    {
        return fDone.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    }

private:
    watcher &fWatcher;
    std::future<void> fDone;
};

// Points standard output at a file while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        fPath = fDir.path() + QStringLiteral("/stdout.txt");
        fSaved = ::dup(STDOUT_FILENO);
        const int fd =
            ::open(QFile::encodeName(fPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }

    QString text()
    {
        restore();
        return QString::fromUtf8(TestSupport::readFile(fPath));
    }

private:
    void restore()
    {
        if (fSaved < 0)
            return;
        std::fflush(stdout);
        ::dup2(fSaved, STDOUT_FILENO);
        ::close(fSaved);
        fSaved = -1;
    }

    QTemporaryDir fDir;
    QString fPath;
    int fSaved = -1;
};

// Watches run on the manual clock unless a test switches it off: the tests move time on
// themselves, so no batch is ever split by a busy machine and no test waits for a latency.
class Watcher : public ::testing::Test
{
public:
    void SetUp() override { WatcherTesting::setManualClock(true); }
    void TearDown() override
    {
        WatcherTesting::setManualClock(false);
        WatcherTesting::setKernel({});
    }

    // Each case of a table starts in a fresh folder.
    void freshRoot()
    {
        fRoot = std::make_unique<QTemporaryDir>(TestSupport::isolatedHome() +
                                                QStringLiteral("/watched-XXXXXX"));
    }
    QString root() const { return fRoot->path(); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    bool write(const QString &relative, const QByteArray &bytes = "x")
    {
        return TestSupport::writeFile(path(relative), bytes);
    }
    bool mkpath(const QString &relative) { return QDir().mkpath(path(relative)); }

    std::unique_ptr<QTemporaryDir> fRoot = std::make_unique<QTemporaryDir>(
        TestSupport::isolatedHome() + QStringLiteral("/watched-XXXXXX"));
};

TEST_F(Watcher, ChangeTwoLevelsDownPostsOneNotification)
{
    ASSERT_TRUE(write(QStringLiteral("a/b/photo.jpg"), "before"));
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    ASSERT_TRUE(write(QStringLiteral("a/b/photo.jpg"), "after"));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    EXPECT_EQ(watch.changes(), 1);
    ASSERT_TRUE(advance(10000)); // nothing left to deliver, flush timer or not
    watch.stop();
    EXPECT_EQ(watch.changes(), 1);
}

TEST_F(Watcher, LatencyAndFlushTimerOfTheTwoForms)
{
    struct Step
    {
        int atMs; // since the start of the watch
        bool change;
        int changes; // notifications posted by then
    };
    struct Case
    {
        const char *name;
        bool freeFunction;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"doInstallTheWatcher: 1 second latency, flushed every 3 seconds",
         true,
         {{0, true, 0},
          {999, false, 0},
          {1000, false, 1},
          // The flush at 3 s delivers before the latency of this batch ends at 3.5 s.
          {2500, true, 1},
          {2999, false, 1},
          {3000, false, 2},
          {3500, false, 2},
          // A later change does not push the latency back.
          {4000, true, 2},
          {4900, true, 2},
          {4999, false, 2},
          {5000, false, 3},
          {6000, false, 3}}},
        {"doInstall: 3 seconds latency, no flush timer",
         false,
         {{0, true, 0},
          {2999, false, 0},
          {3000, false, 1},
          {3500, true, 1},
          {6000, false, 1},
          {6499, false, 1},
          {6500, false, 2},
          {20000, false, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        ASSERT_TRUE(mkpath(QStringLiteral("x")));
        std::atomic<int> changed{0};
        QObject context;
        LocalNotificationCenter::defaultCenter().addObserver(
            &context, QStringLiteral("WatcherItemChanged"),
            [&](QObject *, const QVariant &) { ++changed; });
        std::unique_ptr<RunningWatcher> function;
        watcher instance;
        std::unique_ptr<RunningInstance> method;
        if (c.freeFunction) {
            function = std::make_unique<RunningWatcher>(root());
            ASSERT_TRUE(function->started());
        } else {
            method = std::make_unique<RunningInstance>(instance, root());
            ASSERT_TRUE(QTest::qWaitFor([&] { return instance.isWatching(); }, kWaitMs));
        }

        int now = 0;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.atMs);
            ASSERT_TRUE(advance(step.atMs - now));
            now = step.atMs;
            EXPECT_EQ(changed, step.changes);
            if (step.change) {
                ASSERT_TRUE(write(QStringLiteral("x/file.txt"), QByteArray::number(now)));
                ASSERT_TRUE(advance(0));
            }
        }
    }
}

TEST_F(Watcher, ChangesWithinTheLatencyMakeOneEventPerFolder)
{
    struct Case
    {
        const char *name;
        std::function<void(Watcher &)> change;
        int events;
    };
    const Case cases[] = {
        {"five writes to one file",
         [](Watcher &t) {
             for (int i = 0; i < 5; ++i)
                 t.write(QStringLiteral("x/file.txt"), QByteArray::number(i));
         },
         1},
        {"files written in two folders",
         [](Watcher &t) {
             for (int i = 0; i < 3; ++i) {
                 t.write(QStringLiteral("x/x%1.txt").arg(i));
                 t.write(QStringLiteral("y/y%1.txt").arg(i));
             }
         },
         2},
        {"file created and removed",
         [](Watcher &t) {
             t.write(QStringLiteral("x/temp.txt"));
             QFile::remove(t.path(QStringLiteral("x/temp.txt")));
         },
         1},
        {"file moved between two folders",
         [](Watcher &t) {
             t.write(QStringLiteral("x/moving.txt"));
             QFile::rename(t.path(QStringLiteral("x/moving.txt")),
                           t.path(QStringLiteral("y/moving.txt")));
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        ASSERT_TRUE(mkpath(QStringLiteral("x")) && mkpath(QStringLiteral("y")));
        RunningWatcher watch(root());
        ASSERT_TRUE(watch.started());

        c.change(*this);
        ASSERT_TRUE(advance(0));
        ASSERT_TRUE(advance(1000));
        watch.stop();
        EXPECT_EQ(watch.changes(), c.events);
    }
}

TEST_F(Watcher, FolderCreatedAfterTheStartIsWatched)
{
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    ASSERT_TRUE(mkpath(QStringLiteral("later")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    EXPECT_EQ(watch.changes(), 1);
    ASSERT_TRUE(write(QStringLiteral("later/inside.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    watch.stop();
    EXPECT_EQ(watch.changes(), 2);
}

TEST_F(Watcher, TreeMadeAtOnceIsWatchedAtEveryLevel)
{
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    // The deeper levels may exist before their watch does; each folder still counts once.
    ASSERT_TRUE(write(QStringLiteral("a/b/c/first.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    EXPECT_EQ(watch.changes(), 4); // the root, a, b and c
    ASSERT_TRUE(write(QStringLiteral("a/b/c/second.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    watch.stop();
    EXPECT_EQ(watch.changes(), 5);
}

TEST_F(Watcher, FolderMovedOutOfTheTreeIsNoLongerWatched)
{
    ASSERT_TRUE(mkpath(QStringLiteral("leaving")));
    QTemporaryDir outside(TestSupport::isolatedHome() + QStringLiteral("/outside-XXXXXX"));
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    const QString moved = outside.path() + QStringLiteral("/leaving");
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("leaving")), moved));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    EXPECT_EQ(watch.changes(), 1);
    ASSERT_TRUE(TestSupport::writeFile(moved + QStringLiteral("/gone.txt"), "x"));
    ASSERT_TRUE(write(QStringLiteral("sentinel.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    watch.stop();
    EXPECT_EQ(watch.changes(), 2);
}

TEST_F(Watcher, DroppedEventsAreToldOnStandardOutputAndForceARescan)
{
    struct Case
    {
        const char *name;
        WatcherTesting::Kernel kernel;
        const char *text;
    };
    // The kernel's queue overflowing: the real events of the read are lost, the overflow record
    // arrives in their place.
    std::atomic<bool> overflowed{false};
    WatcherTesting::Kernel overflowing;
    overflowing.read = [&overflowed](int fd, void *buffer, size_t size) -> ssize_t {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0 || overflowed.exchange(true))
            return n;
        inotify_event record{};
        record.wd = -1;
        record.mask = IN_Q_OVERFLOW;
        std::memcpy(buffer, &record, sizeof record);
        return static_cast<ssize_t>(sizeof record);
    };
    // The watch limit reached for a new folder: its events are lost on our side.
    WatcherTesting::Kernel full;
    full.addWatch = [](int fd, const char *path, std::uint32_t mask) {
        if (std::strstr(path, "/lost")) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    const Case cases[] = {
        {"kernel queue overflow", overflowing,
         "REALLY BAD NEWS! The kernel dropped events.\nForcing a full rescan.\n"},
        {"watch limit reached", full, "BAD NEWS! We dropped events.\nForcing a full rescan.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshRoot();
        WatcherTesting::setKernel(c.kernel);
        StdoutCapture out;
        RunningWatcher watch(root());
        ASSERT_TRUE(watch.started());

        ASSERT_TRUE(mkpath(QStringLiteral("lost")));
        ASSERT_TRUE(advance(0));
        ASSERT_TRUE(advance(1000));
        watch.stop();
        EXPECT_EQ(watch.changes(), 1);
        EXPECT_EQ(out.text(), QString::fromUtf8(c.text));
        WatcherTesting::setKernel({});
    }
}

TEST_F(Watcher, RescanAfterAnOverflowWatchesFoldersMadeMeanwhile)
{
    std::atomic<bool> overflowed{false};
    WatcherTesting::Kernel kernel;
    kernel.read = [&overflowed](int fd, void *buffer, size_t size) -> ssize_t {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0 || overflowed.exchange(true))
            return n;
        inotify_event record{};
        record.wd = -1;
        record.mask = IN_Q_OVERFLOW;
        std::memcpy(buffer, &record, sizeof record);
        return static_cast<ssize_t>(sizeof record);
    };
    WatcherTesting::setKernel(kernel);
    StdoutCapture out;
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    // The creation of "unseen" is swallowed by the overflow; only the rescan can find it.
    ASSERT_TRUE(mkpath(QStringLiteral("unseen")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    EXPECT_EQ(watch.changes(), 1);
    ASSERT_TRUE(write(QStringLiteral("unseen/file.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(1000));
    watch.stop();
    EXPECT_EQ(watch.changes(), 2);
}

TEST_F(Watcher, FolderThatCannotBeWatchedReturnsAtOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> start;
        const char *line;
    };
    const Case cases[] = {
        {"doInstallTheWatcher", [](const QString &p) { doInstallTheWatcher(p); },
         "doInstallTheWatcher: failed to start the FSEventStream"},
        {"watcher::doInstall",
         [](const QString &p) {
             watcher w;
             w.doInstall(p);
         },
         "doInstall: failed to start the FSEventStream"},
    };
    ASSERT_TRUE(write(QStringLiteral("plain-file")));
    for (const QString &target :
         {path(QStringLiteral("missing")), path(QStringLiteral("plain-file"))}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + target.toStdString());
            DiagnosticCapture capture;
            auto done = std::async(std::launch::async, c.start, target);
            ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
            EXPECT_TRUE(capture.contains(QString::fromUtf8(c.line)));
        }
    }
}

TEST_F(Watcher, DoStopFromAnotherThreadEndsTheBlockingCall)
{
    watcher w;
    w.doStop(); // never started: nothing to stop
    EXPECT_FALSE(w.isWatching());

    std::atomic<int> changed{0};
    QObject context;
    LocalNotificationCenter::defaultCenter().addObserver(
        &context, QStringLiteral("WatcherItemChanged"),
        [&](QObject *, const QVariant &) { ++changed; });
    RunningInstance run(w, root());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isWatching(); }, kWaitMs));

    ASSERT_TRUE(write(QStringLiteral("deep/er/file.txt")));
    ASSERT_TRUE(advance(0));
    ASSERT_TRUE(advance(3000));
    EXPECT_EQ(changed, 3); // the root, deep and er

    ASSERT_TRUE(write(QStringLiteral("deep/er/file.txt"), "pending when stopped"));
    ASSERT_TRUE(advance(0));
    w.doStop();
    ASSERT_TRUE(run.ended());
    EXPECT_FALSE(w.isWatching());
    ASSERT_TRUE(advance(3000));
    EXPECT_EQ(changed, 3); // a stopped watch delivers nothing more
}

TEST_F(Watcher, SecondStartOfARunningWatcherIsRefused)
{
    watcher w;
    RunningInstance first(w, root());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isWatching(); }, kWaitMs));

    DiagnosticCapture capture;
    auto second = std::async(std::launch::async, [&] { w.doInstall(root()); });
    const bool refused =
        second.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    EXPECT_TRUE(refused);
    EXPECT_TRUE(capture.contains(QStringLiteral("already watches")));
    EXPECT_TRUE(w.isWatching());

    w.doStop();
    EXPECT_TRUE(first.ended());
    if (!refused) {
        w.doStop();
        second.wait();
    }
}

// The same watch on the system clock: a rename two levels down, one kernel call whose events no
// busy machine can split across two batches.
TEST_F(Watcher, SystemClockDeliversAfterTheLatency)
{
    WatcherTesting::setManualClock(false);
    ASSERT_TRUE(write(QStringLiteral("a/b/photo.jpg")));
    RunningWatcher watch(root());
    ASSERT_TRUE(watch.started());

    ASSERT_TRUE(QFile::rename(path(QStringLiteral("a/b/photo.jpg")),
                              path(QStringLiteral("a/b/renamed.jpg"))));
    ASSERT_TRUE(watch.waitForChanges(1));
    watch.stop();
    EXPECT_EQ(watch.changes(), 1);
}

TEST(WatcherRunLoop, StopBeforeRunMakesRunReturnAtOnce)
{
    WatcherRunLoop loop;
    loop.stop();
    auto done = std::async(std::launch::async, [&] { loop.run(); });
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_TRUE(loop.isStopped());
}

} // namespace
