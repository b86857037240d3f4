#include "logging/Clock.h"

#include <mutex>

namespace {

std::mutex &sourceMutex()
{
    static std::mutex m;
    return m;
}

Clock::Source &sourceRef()
{
    static Clock::Source source;
    return source;
}

} // namespace

namespace Clock {

QDateTime now()
{
    Source source;
    {
        std::lock_guard lock(sourceMutex());
        source = sourceRef();
    }
    return source ? source() : QDateTime::currentDateTime();
}

Source setSourceForTesting(Source source)
{
    std::lock_guard lock(sourceMutex());
    Source previous = std::move(sourceRef());
    sourceRef() = std::move(source);
    return previous;
}

void setFixedForTesting(const QDateTime &fixed)
{
    if (fixed.isValid())
        setSourceForTesting([fixed] { return fixed; });
    else
        setSourceForTesting({});
}

} // namespace Clock
