#pragma once

#include <QString>
#include <QStringList>

#include <QVariant>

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
