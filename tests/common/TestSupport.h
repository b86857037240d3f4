#pragma once

#include <QString>
#include <QStringList>

#include <QVariant>

#include <functional>
#include <mutex>
#include <ostream>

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

// Writes an executable shell script at program that runs commands (shell lines, $$ its process
// number) with their output going to record, which appears complete or not at all.
bool writeRecordingProgram(const QString &program, const QString &record, const QString &commands);

} // namespace TestSupport

// Readable failure messages for Qt values in GoogleTest assertions.
void PrintTo(const QString &text, std::ostream *os);
void PrintTo(const QVariant &value, std::ostream *os);
