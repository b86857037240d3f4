/*
 * Hands out the current time from a replaceable source kept behind one mutex, falling back to the
 * system's local time when none is set.
 */
#include "logging/Clock.h"

#include <mutex>
#include <utility>

namespace {

struct State
{
    std::mutex mutex;
    Clock::Source source; // empty: the system clock
};

State &state()
{
    static State s;
    return s;
}

} // namespace

namespace Clock {

QDateTime now()
{
    // The source is copied under the lock but called after its release, so a source may itself use
    // this module without deadlocking.
    Source source;
    {
        std::lock_guard lock(state().mutex);
        source = state().source;
    }
    return source ? source() : QDateTime::currentDateTime();
}

Source setSourceForTesting(Source source)
{
    std::lock_guard lock(state().mutex);
    return std::exchange(state().source, std::move(source));
}

void setFixedForTesting(const QDateTime &fixed)
{
    if (fixed.isValid())
        setSourceForTesting([fixed] { return fixed; });
    else
        setSourceForTesting({});
}

} // namespace Clock
