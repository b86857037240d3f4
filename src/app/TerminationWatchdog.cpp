#include "app/TerminationWatchdog.h"

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The watchdog's wake-up: a byte per termination signal from the handler, kQuitOver from the
// destructor. Both ends non-blocking, so a handler never waits on a full pipe.
int gFds[2] = {-1, -1};
constexpr char kQuitOver = 0;

using Clock = std::chrono::steady_clock;

} // namespace

TerminationWatchdog::TerminationWatchdog()
    : fProgramName(Diagnostics::programName().toUtf8())
{
    if (::pipe2(gFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        diagError(QStringLiteral("No watchdog for the termination signals (%1): a busy station may "
                                 "outlive a SIGTERM")
                      .arg(PosixIo::errorText()));
        gFds[0] = gFds[1] = -1;
        return;
    }
    fThread = std::thread([this] { watch(); });
}

TerminationWatchdog::~TerminationWatchdog()
{
    // The orderly quit is over: a signal from now on ends the rest of the exit at once.
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    if (!fThread.joinable())
        return;
    const char over = kQuitOver;
    while (::write(gFds[1], &over, 1) < 0 && errno == EINTR) {
    }
    fThread.join();
}

void TerminationWatchdog::signalled(int signal)
{
    if (gFds[1] < 0)
        return;
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gFds[1], &byte, 1);
    errno = saved;
}

void TerminationWatchdog::watch()
{
    int signal = 0;
    Clock::time_point deadline;
    for (;;) {
        int timeout = -1;
        if (signal != 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                fire(signal);
            timeout = static_cast<int>(left);
        }
        pollfd wake = {gFds[0], POLLIN, 0};
        // Interrupted by a signal delivered to this thread, or woken: look again.
        if (::poll(&wake, 1, timeout) <= 0)
            continue;
        char bytes[64];
        const ssize_t n = ::read(gFds[0], bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kQuitOver)
                return;
            if (signal == 0) {
                signal = bytes[i];
                deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
            }
        }
    }
}

void TerminationWatchdog::fire(int signal)
{
    // A diagnostic line as Diagnostics writes them, made without a lock the main thread might
    // hold, and only when standard error takes it at once (it may be the pipe nobody reads that
    // holds the main thread).
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local = {};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32] = {};
    ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const char *name = ::sigabbrev_np(signal);
    char line[512];
    const int length = std::snprintf(
        line, sizeof line,
        "%s.%03ld %s[%ld:%ld] Termination signal (SIG%s): the station did not quit within %d ms, "
        "its main thread is busy; ending it now\n",
        stamp, static_cast<long>(now.tv_nsec / 1000000), fProgramName.constData(),
        static_cast<long>(::getpid()), static_cast<long>(::syscall(SYS_gettid)), name ? name : "?",
        kDeadlineMs);
    pollfd err = {STDERR_FILENO, POLLOUT, 0};
    if (length > 0 && ::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
        const size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, size);
    }

    // The signal's own end of the process: its default action, delivered to this thread.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}
