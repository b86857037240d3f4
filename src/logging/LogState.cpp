/*
 * Holds one State for the whole process, built on first access, and hands out its members through
 * plain functions. A time stamp goes from logDateString() through formatLogDate() to formatter(),
 * which creates the formatter if there is none yet.
 */
#include "logging/LogState.h"

#include "logging/Clock.h"
#include "logging/Icu.h"

#include <memory>

namespace {

struct State
{
    FILE *logFileHandle = nullptr;
    QString applicationName;
    std::unique_ptr<Icu::DateFormatter> logDateFormatter;
};

State &state()
{
    static State s;
    return s;
}

const Icu::DateFormatter &formatter()
{
    // A formatter set earlier, with its zone, stays in use. The reference returned is good only
    // until the next resetLogDateFormatter(), which destroys the object.
    if (!state().logDateFormatter)
        LogState::resetLogDateFormatter();
    return *state().logDateFormatter;
}

} // namespace

namespace LogState {

FILE *logFileHandle()
{
    return state().logFileHandle;
}

void setLogFileHandle(FILE *stream)
{
    state().logFileHandle = stream;
}

QString applicationName()
{
    return state().applicationName;
}

void setApplicationName(const QString &name)
{
    state().applicationName = name;
}

void resetLogDateFormatter(const QString &timeZoneId)
{
    // A fixed-format locale, so the digits and the offset never follow the user's language.
    state().logDateFormatter = std::make_unique<Icu::DateFormatter>(
        QString::fromLatin1(kLogDatePattern), QStringLiteral("en_US_POSIX"), timeZoneId);
}

QString logDateString()
{
    return formatLogDate(Clock::now());
}

QString formatLogDate(const QDateTime &when)
{
    return formatter().format(when.toMSecsSinceEpoch());
}

} // namespace LogState
