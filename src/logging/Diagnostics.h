#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// The entry lines ("Inside <class> => <operation>...") that trace what the station does. An
// operator silences them with QT_LOGGING_RULES="quil.entry=false"; every other line stays.
Q_DECLARE_LOGGING_CATEGORY(lcQuilEntry)

// The diagnostic line every part of the station writes to standard error:
// "YYYY-MM-DD HH:MM:SS.mmm Quil-RizudEzivi[pid:tid] text".
namespace Diagnostics {

// Writes one diagnostic line to standard error in a single write, so that lines from two
// threads never interleave. Line ends inside text are kept as they are. An entry line (one that
// begins with "Inside ") is written only while lcQuilEntry is enabled.
void line(const QString &text);

// Makes Qt's own messages (qWarning() and the like, of Qt and of the station) diagnostic lines:
// "Qt warning: text", with the category when it is not the default one
// ("Qt warning (qt.qpa.xcb): text"). A fatal message still ends the process after its line.
void installQtMessageHandler();

// The program name that prefixes each line; "Quil-RizudEzivi" unless a tool sets its own.
void setProgramName(const QString &name);
QString programName();

// The whole formatted line for text, without the trailing line end.
QString format(const QString &text);

// Test seam: when set, every text passed to line() is also handed to the sink (unformatted).
// Returns the previous sink once no call of it is still running on another thread.
using Sink = std::function<void(const QString &text)>;
Sink setSink(Sink sink);

} // namespace Diagnostics

// Shorthand used throughout the station.
inline void diag(const QString &text)
{
    Diagnostics::line(text);
}
