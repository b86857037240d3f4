#pragma once

#include <QByteArray>
#include <QString>

#include "logging/RENVIX_Base.h"

// The station's levelled logger: class operations only. Messages go to standard error when that
// is switched on, and in file form either into an early in-memory buffer (until a log file is
// set) or into the log file. With neither switched on nor a file set, messages are dropped.
class RENVIX_Log : public RENVIX_Base
{
public:
    RENVIX_Log() = delete;

    enum LogLevel : unsigned {
        LogLevelInfo = 0,
        LogLevelDebug = 1,
        LogLevelDebug2 = 2,
        LogLevelError = 3,
        LogLevelWarn = 4,
    };

    // Rolling threshold used by setLogFile(): a file of this size or more is rolled.
    static constexpr qint64 kRollSize = 0x100000;
    // The rolled-aside "_old" file keeps at most this many bytes, cut at a line start.
    static constexpr qint64 kOldFileCap = 0xA00000;
    // Past this many characters the early buffer drops its first kEarlyBufferTrim characters.
    static constexpr qsizetype kEarlyBufferCap = 1000000;
    static constexpr qsizetype kEarlyBufferTrim = 10000;

    // One-time set-up; every operation runs it first, so calling it is never required.
    static void initialize();

    static void setShouldLogToStdErr(bool on);
    static void setShouldLogAppName(bool on);
    static void setApplicationName(const QString &name);

    static QString logDateString();

    // True when messages go somewhere: standard error is switched on or a log file is set.
    static bool hasDestination();

    // The one writing operation; a level outside the table counts as LogLevelDebug. The message
    // is one line: its line ends and other controls are escaped (Diagnostics::escaped()).
    static void logLevel(unsigned level, const QString &message);
    // Level 1, one line per text line: for the station's own texts (escape outside text first).
    static void debug(const QString &message);
    static void err(const QString &message);
    // Level 3, then the calling thread never returns.
    [[noreturn]] static void fatal(const QString &message);
    // Hexadecimal dump at level 1, one line per 16 bytes.
    static void logData(const QByteArray &bytes);

    // Rolls the file if necessary and opens it for appending, unbuffered, mode 0664; writes the
    // early buffer into it and ends the buffer. With standard-error output off, standard error is
    // redirected onto the file too. False when a file is already open, the path is empty, or the
    // file cannot be opened.
    static bool setLogFile(const QString &path);
    static void rollLogFileIfNecessary(const QString &path);
    // When the file holds size bytes or more, appends it to targetPath (empty: "<name>_old.<ext>")
    // and empties it. When the old file cannot be written, the current file is kept as it is.
    static void rollLogFile(const QString &path, const QString &targetPath, qint64 size);

    // Logs the text and its length, then matches its lower-case form against the e-mail pattern.
    static bool validateEmailAddress(const QString &text);

    // Test seams.
    // The early buffer's text; hasEarlyBuffer() is false once a log file has been set.
    static QString earlyBufferForTesting();
    static bool hasEarlyBufferForTesting();
    // Back to the state after initialize(): closes a log file this class opened (without touching
    // standard error), clears the switches and starts a new early buffer.
    static void resetForTesting();
};
