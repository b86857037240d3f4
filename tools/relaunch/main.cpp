// relaunch [--timeout SECONDS] APPLICATION PROCESS FLAGS
//
// Waits for PROCESS to end (0: no wait), then starts APPLICATION in a session of its own, with
// standard input from /dev/null, standard output and error inherited, and FLAGS (the launch flags,
// decimal, signed 32-bit) in the environment variable QUIL_LAUNCH_FLAGS. The station starts it to
// restart itself (its own process number, so the new station comes up only once the old one has
// gone and released its bus name) and to launch its companion application (0).
//
// Exit status: 0 started; 1 the process did not end in time, or the application could not be
// started; 2 bad usage.

#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kStarted = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "Usage: relaunch [--timeout SECONDS] APPLICATION PROCESS FLAGS\n"
    "       relaunch --help | --version\n"
    "\n"
    "Waits for PROCESS to end (0: no wait; at most SECONDS, 30 by default), then starts\n"
    "APPLICATION without arguments in a session of its own, standard input from /dev/null, with\n"
    "FLAGS (signed 32-bit decimal launch flags) in the environment as QUIL_LAUNCH_FLAGS.\n"
    "\n"
    "Exit status: 0 started, 1 the process did not end in time or the application could not be\n"
    "started, 2 bad usage.\n";

// Long enough for a station to save its settings and close its windows.
constexpr long kDefaultTimeoutSeconds = 30;

void say(const std::string &text)
{
    Diagnostics::line(QString::fromLocal8Bit(text.c_str()));
}

int usage(const std::string &why)
{
    say(why);
    say("usage: relaunch [--timeout SECONDS] APPLICATION PROCESS FLAGS");
    return kUsage;
}

// A decimal number in [low, high], the whole text.
bool parseNumber(const char *text, long long low, long long high, long long &out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// True once pid has ended (or never existed), false when the time ran out first.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto remainingMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0 && errno == ESRCH)
        return true;
    if (pidfd >= 0) {
        pollfd fd = {pidfd, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&fd, 1, remainingMs());
            if (ready > 0) {
                ::close(pidfd);
                return true;
            }
            if (ready == 0 || errno != EINTR) {
                ::close(pidfd);
                return false;
            }
        }
    }
    // Kernels without process descriptors: look every 50 ms.
    while (processExists(pid)) {
        if (remainingMs() == 0)
            return false;
        ::usleep(50 * 1000);
    }
    return true;
}

int start(const char *application, long long flags)
{
    std::vector<std::string> environment;
    const std::string flagsEntry = std::string("QUIL_LAUNCH_FLAGS=") + std::to_string(flags);
    for (char **e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "QUIL_LAUNCH_FLAGS=", 18) != 0)
            environment.emplace_back(*e);
    }
    environment.push_back(flagsEntry);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program(application);
    char *argv[] = {program.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // Its own session: it outlives this tool and the station, and no terminal hang-up reaches it.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t child = 0;
    const int error = ::posix_spawn(&child, application, &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        say(std::string("cannot start ") + application + ": " + std::strerror(error));
        return kFailed;
    }
    say(std::string("started ") + application + " as process " + std::to_string(child) +
        " with launch flags " + std::to_string(flags));
    return kStarted;
}

} // namespace

int main(int argc, char **argv)
{
    Diagnostics::setProgramName(QStringLiteral("relaunch"));
    std::vector<const char *> args(argv + 1, argv + argc);
    if (!args.empty()) {
        if (const std::optional<int> code = CommandLine::standardOption(
                {QString::fromLocal8Bit(args.front())}, QStringLiteral("relaunch"), kUsageText,
                CommandLine::HelpVerb::No))
            return *code;
    }
    long long timeoutSeconds = kDefaultTimeoutSeconds;
    if (!args.empty() && std::strcmp(args.front(), "--timeout") == 0) {
        if (args.size() < 2 || !parseNumber(args[1], 0, 3600, timeoutSeconds))
            return usage("--timeout needs a number of seconds from 0 to 3600");
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 3)
        return usage("expected three arguments");

    const char *application = args[0];
    long long pid = 0;
    long long flags = 0;
    if (!*application)
        return usage("the application path is empty");
    if (!parseNumber(args[1], 0, INT_MAX, pid))
        return usage(std::string("not a process number: ") + args[1]);
    if (!parseNumber(args[2], INT32_MIN, INT32_MAX, flags))
        return usage(std::string("not launch flags (a signed 32-bit decimal): ") + args[2]);

    if (pid != 0) {
        say("waiting for process " + std::to_string(pid) + " to end");
        if (!waitForProcessEnd(static_cast<pid_t>(pid), std::chrono::seconds(timeoutSeconds))) {
            say("process " + std::to_string(pid) + " is still running after " +
                std::to_string(timeoutSeconds) + " s; " + application + " is not started");
            return kFailed;
        }
    }
    return start(application, flags);
}
