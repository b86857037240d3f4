#pragma once

#include <QByteArray>

#include <thread>

// Makes sure a termination signal ends the station within a second. The signal asks the event
// loop for the orderly quit (settings saved, bus name given back), which needs the main thread;
// when that thread is busy or blocked (a write to a pipe nobody reads, a call into a hung
// service) the quit cannot even start. The watchdog's own thread then ends the process a second
// after the signal by the signal itself, with its default action, as if the station did not
// handle it.
//
// Ending the process there does no more harm than a kill -9 at the same moment, which the station
// is built to survive: nothing runs after the decision but the kernel's end of the process. Files
// are put in place by a flushed temporary and a rename (a temporary left behind is removed at
// the next start), and the journal's torn last line is skipped when it is read.
//
// One per process, created before the signal handlers are installed and destroyed once the
// orderly quit is over; its destructor gives the signals their default action back.
class TerminationWatchdog
{
public:
    // How long the orderly quit may take from the first termination signal. A build with the
    // address sanitizer does the same work several times slower (a restyle of the form takes
    // hundreds of milliseconds there), so its quit gets more time.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int kDeadlineMs = 5000;
#else
    static constexpr int kDeadlineMs = 1000;
#endif

    TerminationWatchdog();
    ~TerminationWatchdog();
    TerminationWatchdog(const TerminationWatchdog &) = delete;
    TerminationWatchdog &operator=(const TerminationWatchdog &) = delete;

    // Called from the signal handler for SIGTERM or SIGINT: starts the countdown (the first one
    // does). Async-signal-safe.
    static void signalled(int signal);

private:
    void watch();
    // The process ends here.
    [[noreturn]] void fire(int signal);

    QByteArray fProgramName;
    std::thread fThread;
};
