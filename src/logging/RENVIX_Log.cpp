/*
 * Writes levelled messages as single lines to standard error, to an early memory buffer or to a
 * log file. debug(), err(), fatal() and logData() end in logLevel(), which picks the outputs from
 * the state held in priv() and LogState. setLogFile() rolls an oversized file, opens it, copies
 * the buffer in, ends the buffer and then publishes the handle. Rolling reports its progress
 * through the same logger. Operations run initialize() before they touch the state, directly or
 * through the operation they call.
 */
#include "logging/RENVIX_Log.h"
#include "logging/PosixIo.h"

#include "logging/AppPaths.h"
#include "logging/DataAdditions.h"
#include "logging/Diagnostics.h"
#include "logging/EmailPattern.h"
#include "logging/LogState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct LogPrivate
{
    // gLogString: the early buffer; gone for good once a log file is set.
    std::optional<QString> logString;
    // Besides enabling that output, this flag decides in setLogFile() whether standard error is
    // redirected onto the log file.
    bool shouldLogToStdErr = false;
    bool shouldLogAppName = false;
    // The stream setLogFile() opened, so tests can close it again.
    FILE *ownedFile = nullptr;
};

// Built on first use, so logging from another file's static initialiser finds a constructed state.
LogPrivate &priv()
{
    static LogPrivate p;
    return p;
}

std::once_flag &initOnce()
{
    static std::once_flag once;
    return once;
}

// Runs once through initialize(), and again from resetForTesting(). It leaves ownedFile alone, so
// an open stream must be closed before it is called a second time.
void initState()
{
    LogState::resetLogDateFormatter();
    LogState::setApplicationName(RENVIX_Base::processName());
    priv().logString = QString(QLatin1String(""));
    priv().shouldLogToStdErr = false;
    priv().shouldLogAppName = false;
}

constexpr mode_t kLogFileMode = 0664;

// NSString-style standardising: a leading "~" is the home folder, "." and ".." are resolved.
QString standardizedPath(const QString &path)
{
    // cleanPath() works on the text alone and does not follow symbolic links. An empty path stays
    // empty, which setLogFile() then refuses.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(AppPaths::expandTilde(path));
}

// "/logs/App.log" -> "/logs/App_old.log"; a name without extension gets "log".
QString oldPathFor(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie beyond the first character of the file name and before the last.
    // "/logs.d/App" and "/logs/.app" therefore count as having no extension and give
    // "/logs.d/App_old.log" and "/logs/.app_old.log".
    if (dot > slash + 1 && dot < path.size() - 1)
        return path.left(dot) + QStringLiteral("_old.") + path.mid(dot + 1);
    QString base = path;
    // A trailing dot is dropped first: "/logs/App." becomes "/logs/App_old.log".
    if (dot > slash + 1 && dot == path.size() - 1)
        base.chop(1);
    return base + QStringLiteral("_old.log");
}

} // namespace

void RENVIX_Log::initialize()
{
    std::call_once(initOnce(), initState);
}

void RENVIX_Log::setShouldLogToStdErr(bool on)
{
    initialize();
    priv().shouldLogToStdErr = on;
}

void RENVIX_Log::setShouldLogAppName(bool on)
{
    initialize();
    priv().shouldLogAppName = on;
}

void RENVIX_Log::setApplicationName(const QString &name)
{
    initialize();
    LogState::setApplicationName(name);
}

QString RENVIX_Log::logDateString()
{
    initialize();
    return LogState::logDateString();
}

// The early buffer does not count as a destination: logLevel() drops a message when only the
// buffer exists.
bool RENVIX_Log::hasDestination()
{
    initialize();
    return priv().shouldLogToStdErr || LogState::logFileHandle();
}

// Builds two forms of the message. With standard error on and no file yet, an info message "ready"
// is written as "INFO: ready" there, and as "I <date> ready" into the early buffer. The second
// form is also the one used in the log file.
void RENVIX_Log::logLevel(unsigned level, const QString &givenMessage)
{
    initialize();
    LogPrivate &p = priv();
    FILE *file = LogState::logFileHandle();
    if (!p.shouldLogToStdErr && !file)
        return;
    // One message, one line: a line end or a terminal control inside it is escaped.
    const QString message = Diagnostics::escaped(givenMessage);

    const char *letter = "D";
    QString label;
    switch (level) {
    case LogLevelInfo:
        letter = "I";
        label = QStringLiteral("INFO");
        break;
    case LogLevelDebug2:
        letter = "D2";
        label = QStringLiteral("DEBUG2: ") + LogState::applicationName();
        break;
    case LogLevelError:
        letter = "E";
        label = QStringLiteral("ERROR");
        break;
    case LogLevelWarn:
        letter = "W";
        label = QStringLiteral("WARN");
        break;
    default:
        label = QStringLiteral("DEBUG: ") + LogState::applicationName();
        break;
    }

    if (p.shouldLogToStdErr)
        PosixIo::writeAll(STDERR_FILENO,
                          (label + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());

    // Reached with standard error on, the buffer already ended and no handle set; the file branch
    // below would otherwise write to a null stream.
    if (!p.logString && !file)
        return;
    const QString appPart = p.shouldLogAppName
                                ? QLatin1Char(' ') + LogState::applicationName() + QLatin1Char(':')
                                : QString();
    const QString line = QLatin1String(letter) + QLatin1Char(' ') + LogState::logDateString() +
                         appPart + QLatin1Char(' ') + message + QLatin1Char('\n');
    // The buffer takes precedence over the file while it exists, so a line goes to one of them and
    // not to both.
    if (p.logString) {
        // The size is tested before appending, so the buffer may pass the cap by the lines added
        // since. At 1000001 characters it is cut to 990001 and then grows again; the cut may fall
        // inside a line.
        if (p.logString->size() > kEarlyBufferCap)
            p.logString->remove(0, kEarlyBufferTrim);
        p.logString->append(line);
    } else {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    }
}

// Splits before logLevel() can escape the line feeds. "a\nb" gives two log lines, and "a\n" also
// gives two, the second with an empty message.
void RENVIX_Log::debug(const QString &message)
{
    const QStringList pieces = message.split(QLatin1Char('\n'));
    if (pieces.size() < 2) {
        logLevel(LogLevelDebug, message);
        return;
    }
    for (const QString &piece : pieces)
        logLevel(LogLevelDebug, piece);
}

void RENVIX_Log::err(const QString &message)
{
    logLevel(LogLevelError, message);
}

void RENVIX_Log::fatal(const QString &message)
{
    logLevel(LogLevelError, message);
    // Park the thread "until the distant future"; should that ever pass, give up on the process.
    const auto until = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365 * 100);
    // Sleeps in day-long steps against a steady clock, so changes to the wall clock do not shorten
    // the wait. Other threads keep running meanwhile.
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::hours(24));
    std::exit(1);
}

void RENVIX_Log::logData(const QByteArray &bytes)
{
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        const qsizetype count = qMin<qsizetype>(16, bytes.size() - offset);
        // The offset is written as eight hexadecimal digits, so the second row starts with
        // "00000010". The last row may hold fewer than 16 bytes.
        debug(QStringLiteral("%1  ").arg(offset, 8, 16, QLatin1Char('0')) +
              DataAdditions::hexdumpRow(bytes.constData() + offset, count, true));
    }
}

bool RENVIX_Log::setLogFile(const QString &givenPath)
{
    initialize();
    const QString path = standardizedPath(givenPath);
    // Rolling comes before opening, so the size test sees the file as the previous run left it. It
    // also comes before the refusal below, so a call made while a log is open may still roll the
    // file.
    rollLogFileIfNecessary(path);
    if (LogState::logFileHandle() || path.isEmpty())
        return false;

    const QByteArray nativePath = QFile::encodeName(path);
    FILE *file = std::fopen(nativePath.constData(), "a");
    if (!file) {
        // Read before debug() runs, since logging may overwrite errno. The early buffer survives
        // this failure, so a later successful call still delivers its lines.
        const int error = errno;
        debug(QStringLiteral("Failed to open log file at ") + path +
              QStringLiteral("; error %1 \"%2\"").arg(error).arg(PosixIo::errorText(error)));
        return false;
    }
    ::fchmod(::fileno(file), kLogFileMode);
    // Unbuffered from the first byte on, so every line reaches the file at once.
    std::setvbuf(file, nullptr, _IONBF, 0);

    LogPrivate &p = priv();
    // Earlier lines go in before the handle is published, which keeps the file in time order.
    if (p.logString && !p.logString->isEmpty()) {
        const QByteArray bytes = p.logString->toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
        std::fflush(file);
    }
    // Must happen on success even if the buffer was empty: as long as it exists, logLevel() keeps
    // filling it instead of writing to the file.
    p.logString.reset();

    // Skipped when standard error is a wanted output of its own; redirecting it then would put
    // each message into the file in both forms.
    if (!p.shouldLogToStdErr) {
        // Diagnostics of Qt and of the other components land in the log file too.
        std::fflush(stderr);
        ::dup2(::fileno(file), STDERR_FILENO);
        Diagnostics::detectJournal();
    }
    p.ownedFile = file;
    LogState::setLogFileHandle(file);
    return true;
}

void RENVIX_Log::rollLogFileIfNecessary(const QString &path)
{
    rollLogFile(path, QString(), kRollSize);
}

void RENVIX_Log::rollLogFile(const QString &path, const QString &targetPath, qint64 size)
{
    initialize();
    if (path.isEmpty())
        return;
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info
    {
    };
    // A file that does not exist fails stat() and needs no rolling. With kRollSize the limit is
    // 1048576 bytes, and a file of exactly that size is rolled.
    if (::stat(nativePath.constData(), &info) != 0 || info.st_size < size)
        return;

    debug(QStringLiteral("Rolling log file."));
    const QString oldPath = targetPath.isEmpty() ? oldPathFor(path) : targetPath;

    // Old content first, then current, so the joined text stays in time order. The inner block
    // closes both files before the old one is rewritten.
    QByteArray combined;
    {
        QFile old(oldPath);
        if (old.open(QIODevice::ReadOnly))
            combined = old.readAll();
        QFile current(path);
        if (current.open(QIODevice::ReadOnly))
            combined.append(current.readAll());
    }
    if (combined.size() > kOldFileCap) {
        // Starting one byte before the last kOldFileCap bytes lets a line feed at that spot keep
        // exactly the cap. A later line feed keeps less, and without one nothing is kept, so the
        // result never begins inside a line.
        const qsizetype start = combined.size() - kOldFileCap - 1;
        const qsizetype lineFeed = combined.indexOf('\n', start);
        if (lineFeed < 0)
            combined.clear();
        else
            combined.remove(0, lineFeed + 1);
    }

    QFile old(oldPath);
    bool written = old.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A full write() count may only mean that Qt buffered the data, so flush() and the error state
    // after close() are checked as well before the current file is emptied.
    if (written)
        written = old.write(combined) == combined.size();
    if (written)
        written = old.flush();
    old.close();
    if (!written || old.error() != QFileDevice::NoError) {
        // The current file keeps its lines; it is rolled again at the next chance.
        debug(QStringLiteral("Error writing old log file to ") + oldPath);
        return;
    }
    debug(QStringLiteral("Rolled previous log file into ") + oldPath);
    ::chmod(QFile::encodeName(oldPath).constData(), kLogFileMode);

    // Truncates in place instead of replacing the file, so descriptors already open on it,
    // including a redirected standard error, stay valid. setLogFile() opens for appending, so the
    // next write lands at the new end.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    debug(QStringLiteral("Starting new log file at ") + path);
    ::close(fd);
}

bool RENVIX_Log::validateEmailAddress(const QString &text)
{
    // The guest's text: escaped first, so a line end in it cannot split it into lines of its own.
    debug(QStringLiteral("Passed emailAddress=[") + Diagnostics::escaped(text) +
          QStringLiteral("] with length=[") + QString::number(text.size()) +
          QStringLiteral("]..."));
    // The match uses the original text, not the escaped form that was logged; the logged length is
    // that of the original too, in UTF-16 units.
    return EmailPattern::matchesLowerCased(text);
}

QString RENVIX_Log::earlyBufferForTesting()
{
    initialize();
    return priv().logString.value_or(QString());
}

bool RENVIX_Log::hasEarlyBufferForTesting()
{
    initialize();
    return priv().logString.has_value();
}

void RENVIX_Log::resetForTesting()
{
    initialize();
    LogPrivate &p = priv();
    if (p.ownedFile) {
        // The handle is withdrawn before the stream is closed, so LogState does not keep a pointer
        // to a closed FILE. A handle set by someone else is left in place.
        if (LogState::logFileHandle() == p.ownedFile)
            LogState::setLogFileHandle(nullptr);
        std::fclose(p.ownedFile);
        p.ownedFile = nullptr;
    }
    // Called directly because the once flag is already spent and initialize() would do nothing.
    initState();
}
