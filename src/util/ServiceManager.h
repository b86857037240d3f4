#pragma once

#include <QString>

#include <chrono>

class QObject;

// The station under a service manager (the systemd user unit): readiness, status, the watchdog,
// and the exit status by which it asks to be started again. Without a service manager every
// operation does nothing.
namespace ServiceManager {

// The exit status that asks the service manager for a new station (a restart); the unit
// restarts on it whatever its Restart= says, and counts it as a clean end.
constexpr int kRestartExitStatus = 75;

// True when a service manager that listens for notifications (NOTIFY_SOCKET) started the
// station: it then also starts the station again when it ends.
bool supervised();

// Sends one notification ("READY=1", "STATUS=...", "WATCHDOG=1", "STOPPING=1"); false without a
// service manager or when it cannot be reached.
bool notify(const QString &state);

// Tells the service manager that the station is up, with a status line for `systemctl status`.
void notifyReady(const QString &status);
void notifyStopping();

// The service manager's watchdog interval for this process (WATCHDOG_USEC, WATCHDOG_PID); zero
// when it keeps no watchdog.
std::chrono::microseconds watchdogInterval();

// Pings the watchdog from the event loop of parent's thread at half the interval, so a loop that
// stops turning (a hung window) is noticed and the station restarted. Nothing without a
// watchdog; the pings end with parent.
void startWatchdogPings(QObject *parent);

} // namespace ServiceManager
