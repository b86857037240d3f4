#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The entry lines ("Inside <class> => <operation>...") that trace what the station does. An
// operator silences them with QT_LOGGING_RULES="quil.entry=false"; every other line stays.
Q_DECLARE_LOGGING_CATEGORY(lcQuilEntry)

// The diagnostic line every part of the station writes to standard error:
// "YYYY-MM-DD HH:MM:SS.mmm Quil-RizudEzivi[pid:tid] text". When standard error is the journal
// (JOURNAL_STREAM names it), the line is "<N>text" instead: the journal keeps its own time stamp
// and process number, and takes N as the line's syslog priority.
namespace Diagnostics {

// A line's importance, as its syslog priority.
enum class Level {
    Error = 3,   // something the station was asked to do did not get done
    Warning = 4, // something is wrong, and the station carries on
    Info = 6,    // what happens
    Debug = 7,   // start-up detail and the entry lines, for whoever traces a fault
};

// Writes one diagnostic line to standard error in a single write, so that lines from two
// threads never interleave. The text is written as format() gives it: always one line, so text
// from outside (a server's answer, a hand-off, a file name) cannot make a line of its own. An
// entry line (one that begins with "Inside ") is written only while lcQuilEntry is enabled, and
// always at the debug level.
void line(Level level, const QString &text);
inline void line(const QString &text)
{
    line(Level::Info, text);
}

// Looks again whether standard error is the journal, as the environment variable JOURNAL_STREAM
// ("device:inode") says when it names the file standard error is open on. Done once before the
// first line; again after standard error has been pointed elsewhere.
void detectJournal();
bool writesToJournal();

// Makes Qt's own messages (qWarning() and the like, of Qt and of the station) diagnostic lines:
// "Qt warning: text", with the category when it is not the default one
// ("Qt warning (qt.qpa.xcb): text"). A fatal message still ends the process after its line.
void installQtMessageHandler();

// The program name that prefixes each line; "Quil-RizudEzivi" unless a tool sets its own.
void setProgramName(const QString &name);
QString programName();

// The whole formatted line for text, without the trailing line end; text is escaped(), so a line
// end of its own shows as "\n" and the line stays one line, and withoutAddresses(), so no guest's
// address reaches a log.
QString format(const QString &text);
// The same for the journal: "<N>" and the escaped text.
QString formatForJournal(Level level, const QString &text);

// text with every character that could end a line or steer a terminal written as an escape
// sequence: "\n", "\r" and "\t"; "\xHH" for the other C0 controls and DEL; "\uHHHH" for the C1
// controls (U+0080 to U+009F) and the line and paragraph separators (U+2028, U+2029). Everything
// else, a backslash included, is kept as it is.
QString escaped(const QString &text);

// text with every e-mail address in it (an alert's text that quotes what the guest typed, a
// suggestion made from it) written as "<address>". Domains alone ("@gmail.com") and format
// strings ("%@") stay.
QString withoutAddresses(const QString &text);

// Test seam: when set, every text passed to line() is also handed to the sink as it was passed
// (neither formatted nor escaped).
// Returns the previous sink once no call of it is still running on another thread.
using Sink = std::function<void(const QString &text)>;
Sink setSink(Sink sink);

} // namespace Diagnostics

// Shorthand used throughout the station.
inline void diag(const QString &text)
{
    Diagnostics::line(Diagnostics::Level::Info, text);
}
inline void diagError(const QString &text)
{
    Diagnostics::line(Diagnostics::Level::Error, text);
}
inline void diagWarning(const QString &text)
{
    Diagnostics::line(Diagnostics::Level::Warning, text);
}
inline void diagDebug(const QString &text)
{
    Diagnostics::line(Diagnostics::Level::Debug, text);
}
