/*
 * Gives the tests control over what the process around them does: diagnostics are collected
 * through a sink, file growth is limited, readers stuck on a FIFO are let go, and programs run
 * against a deadline. The scoped classes set something up in their constructor and undo it in
 * their destructor, so their scope is the extent of the effect. State shared with another thread
 * is guarded by the object's own mutex or is atomic. The PrintTo overloads shape what GoogleTest
 * prints for Qt values.
 */
#include "common/TestSupport.h"

#include "logging/Diagnostics.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>

#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

DiagnosticCapture::DiagnosticCapture()
{
    Diagnostics::setSink([this](const QString &text) {
        std::lock_guard lock(fMutex);
        fLines.append(text);
    });
}

DiagnosticCapture::~DiagnosticCapture()
{
    // Takes the lambda away before the members it writes to are destroyed. A sink set earlier is
    // not put back, so captures must not be nested.
    Diagnostics::setSink({});
}

QStringList DiagnosticCapture::lines() const
{
    std::lock_guard lock(fMutex);
    return fLines;
}

bool DiagnosticCapture::contains(const QString &text) const
{
    std::lock_guard lock(fMutex);
    for (const QString &line : fLines)
        if (line.contains(text))
            return true;
    return false;
}

void DiagnosticCapture::clear()
{
    std::lock_guard lock(fMutex);
    fLines.clear();
}

namespace TestSupport {

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// fThread is the last member of the class, so the mutex, the condition and the flags exist before
// watch() starts to use them.
FifoWatchdog::FifoWatchdog(QStringList paths, std::chrono::milliseconds timeout)
    : fPaths(std::move(paths))
    , fThread([this, timeout] { watch(timeout); })
{
}

FifoWatchdog::~FifoWatchdog()
{
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fStop.notify_all();
    fThread.join();
}

void FifoWatchdog::watch(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(fMutex);
    // Ending here, before the timeout, touches no FIFO, so released() stays false.
    if (fStop.wait_for(lock, timeout, [this] { return fStopping; }))
        return;
    // Repeats every 50 ms until the destructor stops it, because the code under test may open a
    // FIFO again or move on to the next one.
    do {
        for (const QString &path : std::as_const(fPaths)) {
            // Opening for writing without waiting works only while someone has the FIFO open
            // for reading, and lets a reader waiting in open() go on; closing it again ends its
            // read.
            const int fd =
                ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fReleased = true;
                ::close(fd);
            }
        }
    } while (!fStop.wait_for(lock, std::chrono::milliseconds(50), [this] { return fStopping; }));
}

QString isolatedHome()
{
    return qEnvironmentVariable("HOME");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeRecordingProgram(const QString &program, const QString &record, const QString &commands)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside commands stays as it
    // is. mv runs only when the last of the commands succeeds. The record path stands in single
    // quotes and must not contain one.
    const QString script = QStringLiteral("#!/bin/sh\n{\n%1\n} > '%2.tmp' && mv '%2.tmp' '%2'\n")
                               .arg(commands, record);
    return writeFile(program, script.toUtf8()) &&
           QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace TestSupport

namespace {

// A failed comparison of megabytes of settings would otherwise print all of them.
std::string shortened(const QString &text)
{
    constexpr qsizetype kShown = 200;
    // A text of 300 characters is printed whole; one of 301 is cut to 200 and followed by its
    // length.
    if (text.size() <= kShown + 100)
        return text.toStdString();
    return QStringLiteral("%1... (%2 characters)")
        .arg(text.left(kShown))
        .arg(text.size())
        .toStdString();
}

} // namespace

void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << shortened(text) << '"';
}

void PrintTo(const QVariant &value, std::ostream *os)
{
    if (!value.isValid()) {
        *os << "QVariant(invalid)";
        return;
    }
    // Going through JSON shows the contents of nested maps and lists, for which toString() gives
    // nothing.
    const QJsonValue json = QJsonValue::fromVariant(value);
    QString shown;
    if (json.isObject() || json.isArray())
        shown = QString::fromUtf8(
            json.isObject() ? QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    else
        shown = value.toString();
    *os << "QVariant(" << value.typeName() << ", " << shortened(shown) << ')';
}

namespace TestSupport {

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

FileSizeLimit::FileSizeLimit(unsigned long bytes)
{
    struct rlimit limit
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft
    // limit again without privileges.
    fSavedCurrent = limit.rlim_cur;
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops.
    fSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = fSavedCurrent;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, fSavedHandler);
}

void withOrdinaryFileAccess(const std::function<void()> &work, const QStringList &owned)
{
    if (::geteuid() != 0) {
        work();
        return;
    }
    for (const QString &path : owned)
        ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody);
    // Leaving user 0 drops the file capabilities of this thread; coming back restores them.
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // work has to return normally: the two calls after it give the thread its root access back.
    work();
    ::setfsuid(0);
    ::setfsgid(0);
}

QByteArray smallJpeg()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, int deadlineMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    // Also false when the program cannot be started, which leaves the exit code at -1 and both
    // outputs empty.
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace TestSupport
