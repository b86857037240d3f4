#pragma once

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <functional>

// Process-wide logging state shared by RENVIX_Log and KVLogFileManager: the open log stream, the
// application name and the time-stamp formatter of log lines. Like the loggers themselves it has
// no lock: set it up before other threads log.
namespace LogState {

// The pattern of log-line time stamps, e.g. "[2012/10/05 14:03:11.123 +1000]". It uses the
// calendar year (yyyy): the week-numbering year (YYYY) would stamp late-December lines with the
// next year.
inline constexpr char kLogDatePattern[] = "[yyyy/MM/dd HH:mm:ss.SSS Z]";

// gLogFileHandle: the open log stream, or nullptr. The state never opens or closes it; whoever
// sets a stream owns it.
FILE *logFileHandle();
void setLogFileHandle(FILE *stream);

// gApplicationName: used in debug labels and file lines. Empty until someone sets it.
QString applicationName();
void setApplicationName(const QString &name);

// gLogDateFormatter: created anew with kLogDatePattern in the local time zone (or timeZoneId, an
// IANA zone such as "Australia/Sydney", for tests). logDateString() creates it on first use.
void resetLogDateFormatter(const QString &timeZoneId = QString());

// The formatter applied to the station's clock (Clock::now()).
QString logDateString();
// The formatter applied to a given instant.
QString formatLogDate(const QDateTime &when);

} // namespace LogState
