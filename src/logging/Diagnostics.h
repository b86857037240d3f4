#pragma once

#include <QString>

#include <functional>

// The diagnostic line every part of the station writes to standard error:
// "YYYY-MM-DD HH:MM:SS.mmm Quil-RizudEzivi[pid:tid] text".
namespace Diagnostics {

// Writes one diagnostic line to standard error in a single write, so that lines from two
// threads never interleave. Line ends inside text are kept as they are.
void line(const QString &text);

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
