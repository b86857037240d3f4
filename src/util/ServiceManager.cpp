/*
 * Reports the state of the process to systemd over its notification socket and keeps its watchdog
 * fed from a Qt timer.
 */
#include "util/ServiceManager.h"

#include "logging/Diagnostics.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace ServiceManager {

bool supervised()
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

bool notify(const QString &state)
{
    if (!supervised())
        return false;
    // sd_notify() gives a positive number when the message was sent, zero without a socket and a
    // negative one on error.
    return ::sd_notify(0, state.toUtf8().constData()) > 0;
}

void notifyReady(const QString &status)
{
    if (!supervised())
        return;
    if (!notify(QStringLiteral("READY=1\nSTATUS=") + Diagnostics::escaped(status)))
        diagWarning(QStringLiteral("The service manager could not be told that the station is up"));
}

void notifyStopping()
{
    notify(QStringLiteral("STOPPING=1"));
}

std::chrono::microseconds watchdogInterval()
{
    std::uint64_t usec = 0;
    // The first argument 0 leaves the environment variables in place, so later calls still see
    // them.
    if (::sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

void startWatchdogPings(QObject *parent)
{
    const std::chrono::microseconds interval = watchdogInterval();
    if (interval.count() <= 0)
        return;
    auto *timer = new QTimer(parent);
    timer->setTimerType(Qt::CoarseTimer);
    // An interval of 30 s gives a ping every 15000 ms. The lower bound of 1 ms prevents a zero
    // interval.
    timer->setInterval(
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2)));
    QObject::connect(timer, &QTimer::timeout, timer, [] { notify(QStringLiteral("WATCHDOG=1")); });
    timer->start();
    diagDebug(QStringLiteral("Watchdog of the service manager: pinged every %1 ms")
                  .arg(timer->interval()));
    // The first ping goes out now, not half an interval later.
    notify(QStringLiteral("WATCHDOG=1"));
}

} // namespace ServiceManager
