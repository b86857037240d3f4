/*
 * Builds one-line diagnostics, writes them to standard error and then passes the text to an
 * optional sink. line() chooses between the stamped form of format() and the priority-prefixed
 * form of formatForJournal(), depending on whether standard error is the journal; both replace
 * addresses and escape control characters. Qt's own messages take the same path once the handler
 * is installed. The program name and the sink share one mutex, and an atomic count of running sink
 * calls lets setSink() wait for them.
 */
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex &stateMutex()
{
    // Made on first use, so a line written while other static objects are still being built finds
    // it ready.
    static std::mutex m;
    return m;
}

QString &nameRef()
{
    static QString name = QStringLiteral("Quil-RizudEzivi");
    return name;
}

Diagnostics::Sink &sinkRef()
{
    static Diagnostics::Sink sink;
    return sink;
}

// Calls of a sink copy still running; setSink() waits for them, so a sink's owner may go away
// as soon as it has been replaced.
std::atomic<int> gSinkCallsInFlight{0};

// Whether standard error is the journal: unknown until the first line looks.
enum class JournalState { Unknown, No, Yes };
std::atomic<JournalState> gJournal{JournalState::Unknown};

bool standardErrorIsJournal()
{
    // "device:inode" of the stream the service manager connected, both decimal.
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    const QByteArray value(stream);
    const qsizetype colon = value.indexOf(':');
    // Covers both a missing colon (-1) and an empty device number (0).
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = value.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = value.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st = {};
    if (!deviceOk || !inodeOk || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    // Child processes inherit the variable even when their standard error is redirected, so only a
    // match with the descriptor's own device and inode counts.
    return static_cast<qulonglong>(st.st_dev) == device &&
           static_cast<qulonglong>(st.st_ino) == inode;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *label = "debug";
    Diagnostics::Level level = Diagnostics::Level::Debug;
    switch (type) {
    case QtDebugMsg:
        label = "debug";
        level = Diagnostics::Level::Debug;
        break;
    case QtInfoMsg:
        label = "info";
        level = Diagnostics::Level::Info;
        break;
    case QtWarningMsg:
        label = "warning";
        level = Diagnostics::Level::Warning;
        break;
    case QtCriticalMsg:
        label = "critical";
        level = Diagnostics::Level::Error;
        break;
    case QtFatalMsg:
        label = "fatal";
        level = Diagnostics::Level::Error;
        break;
    }
    const QLatin1String category(context.category ? context.category : "default");
    // The default category is left out: "Qt warning: text", but "Qt warning (quil.entry): text"
    // for a named one.
    const QString where =
        category == QLatin1String("default") ? QString() : QStringLiteral(" (%1)").arg(category);
    Diagnostics::line(
        level, QStringLiteral("Qt %1%2: %3").arg(QLatin1String(label), where, message.trimmed()));
}

// Characters that could end a line or steer a terminal.
bool needsEscape(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

} // namespace

Q_LOGGING_CATEGORY(lcQuilEntry, "quil.entry", QtInfoMsg)

namespace Diagnostics {

void installQtMessageHandler()
{
    qInstallMessageHandler(qtMessageHandler);
}

void setProgramName(const QString &name)
{
    std::lock_guard lock(stateMutex());
    nameRef() = name;
}

QString programName()
{
    std::lock_guard lock(stateMutex());
    return nameRef();
}

QString escaped(const QString &text)
{
    const auto first =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); });
    if (first == text.cend())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    out.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!needsEscape(c)) {
            out.append(*it);
            continue;
        }
        switch (c) {
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            if (c < 0x80)
                out.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
            else
                out.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
            break;
        }
    }
    return out;
}

QString withoutAddresses(const QString &text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    // The local part and the domain as far as an address can reach, Unicode letters included.
    static const QRegularExpression address(
        QStringLiteral("[\\w.!#$&'*+/=?^`{}~-]+@[\\w-]+(?:\\.[\\w-]+)*"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(address, QStringLiteral("<address>"));
    return out;
}

QString format(const QString &text)
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    // Addresses are replaced before escaping. The other way round, a tab before "bob@host" would
    // become "\t", and the match would take its "t" as part of the address. programName() takes
    // the state mutex, so the caller must not hold it.
    return stamp + QLatin1Char(' ') + programName() + QLatin1Char('[') +
           QString::number(static_cast<long long>(::getpid())) + QLatin1Char(':') +
           QString::number(tid) + QStringLiteral("] ") + escaped(withoutAddresses(text));
}

QString formatForJournal(Level level, const QString &text)
{
    // The number in angle brackets is the priority prefix the journal reads from a stream, so the
    // values of Level must be syslog priorities. The stamp and process id are left out because the
    // journal records its own.
    return QLatin1Char('<') + QString::number(static_cast<int>(level)) + QLatin1Char('>') +
           escaped(withoutAddresses(text));
}

void detectJournal()
{
    gJournal = standardErrorIsJournal() ? JournalState::Yes : JournalState::No;
}

bool writesToJournal()
{
    // The answer is kept after the first look; if standard error is redirected later,
    // detectJournal() must run again to notice.
    if (gJournal.load() == JournalState::Unknown)
        detectJournal();
    return gJournal.load() == JournalState::Yes;
}

void line(Level level, const QString &text)
{
    // Lines beginning with "Inside " follow the quil.entry category: dropped when its info level
    // is off, otherwise lowered to Debug whatever level the caller gave.
    if (text.startsWith(QStringView(u"Inside "))) {
        if (!lcQuilEntry().isInfoEnabled())
            return;
        level = Level::Debug;
    }
    QByteArray bytes = (writesToJournal() ? formatForJournal(level, text) : format(text)).toUtf8();
    // Added after escaping, which would have turned it into a visible "\n"; it is the only line
    // end in the output.
    bytes.append('\n');
    PosixIo::writeAll(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    Sink sink;
    {
        std::lock_guard lock(stateMutex());
        sink = sinkRef();
        // Counted under the lock that guards the copy, so setSink() either swaps first and this
        // call gets the new sink, or finds the count raised and waits.
        if (sink)
            ++gSinkCallsInFlight;
    }
    if (sink) {
        // Runs without the mutex, so the sink may call programName() or other functions that take
        // it.
        sink(text);
        --gSinkCallsInFlight;
    }
}

Sink setSink(Sink sink)
{
    Sink previous;
    {
        std::lock_guard lock(stateMutex());
        previous = std::move(sinkRef());
        sinkRef() = std::move(sink);
    }
    // Waits outside the mutex so that other threads can go on logging. A sink must not call
    // setSink() itself: its own running call keeps the count above zero and the wait would never
    // end.
    while (gSinkCallsInFlight.load() > 0)
        std::this_thread::yield();
    return previous;
}

} // namespace Diagnostics
