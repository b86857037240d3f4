#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

// Collects the diagnostic lines written while it lives, so a test can check what was reported.
class DiagnosticCapture
{
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture &) = delete;
    DiagnosticCapture &operator=(const DiagnosticCapture &) = delete;

    QStringList lines() const;
    // True when some captured line contains text.
    bool contains(const QString &text) const;
    void clear();

private:
    mutable std::mutex fMutex;
    QStringList fLines;
};

namespace TestSupport {

// While it lives, writing a file past bytes fails as on a full disk (EFBIG, SIGXFSZ ignored), for
// root too. The limit is the process's: keep the scope to the write under test.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long fSavedCurrent = 0;
    void (*fSavedHandler)(int) = nullptr;
};

// Runs work with the file access of an ordinary user: under root, whose access no mode bit stops,
// the calling thread's file-system user is "nobody" for the call, and the files in owned are
// handed to that user first (they are the user's own); otherwise work just runs.
void withOrdinaryFileAccess(const std::function<void()> &work, const QStringList &owned = {});

// The temporary home every test process runs in (HOME and every XDG_* variable point into it).
QString isolatedHome();

// Writes bytes to path, creating parent folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Makes a FIFO at path (mode 0600); false on failure.
bool makeFifo(const QString &path);

// A small plain JPEG (32 x 24, one colour, no metadata).
QByteArray smallJpeg();

// What a program run to its end printed, and its exit code (-1: killed by a signal, or ended
// by the deadline).
struct ProgramRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with arguments in environment until it ends, killing it after deadlineMs.
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, int deadlineMs);

// While it lives, a thread of its own lets go every reader of the FIFOs at paths once timeout
// has passed: whoever has one open for reading then (waiting in open() for a writer, or in
// read()) reads its end. Code that must never wait on a FIFO then fails its test through
// released() instead of hanging it.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(QStringList paths,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    // True once a reader was found on one of the FIFOs after the timeout.
    bool released() const { return fReleased.load(); }

private:
    void watch(std::chrono::milliseconds timeout);

    QStringList fPaths;
    std::mutex fMutex;
    std::condition_variable fStop;
    bool fStopping = false;
    std::atomic<bool> fReleased{false};
    std::thread fThread;
};

// Writes an executable shell script at program that runs commands (shell lines, $$ its process
// number) with their output going to record, which appears complete or not at all.
bool writeRecordingProgram(const QString &program, const QString &record, const QString &commands);

} // namespace TestSupport

// Readable failure messages for Qt values in GoogleTest assertions.
void PrintTo(const QString &text, std::ostream *os);
void PrintTo(const QVariant &value, std::ostream *os);
