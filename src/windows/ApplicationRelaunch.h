#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Starting another application, or the station itself again, through the relaunch tool in
// libexec/quil-rizudezivi/. The tool waits for a process to end, then starts the application in a
// session of its own, so a restarted station comes up only once the old one has gone (and with it
// its bus name).
namespace ApplicationRelaunch {

// Keys of the relaunch parameter dictionary.
inline const QString sPrefKeyPathOfAppToLaunch = QStringLiteral("pathOfAppToLaunch");
inline const QString sPrefKeyLSLaunchFlags = QStringLiteral("LSLaunchFlags");
inline const QString sPrefKeySender = QStringLiteral("sender");
inline const QString sPrefKeyTerminateSelf = QStringLiteral("terminateSelf");

// Keys of an application description (launchChildProcess).
inline const QString sApplicationPath = QStringLiteral("NSApplicationPath");
inline const QString sApplicationLaunchFlags = QStringLiteral("NSApplicationLaunchFlags");
inline const QString sApplicationEnvironment = QStringLiteral("NSApplicationEnvironment");
inline const QString sApplicationArgv = QStringLiteral("NSApplicationArgv");
inline const QString sApplicationInitialAppleEvent =
    QStringLiteral("NSApplicationInitialAppleEvent");
inline const QString sApplicationProcessSerialNumberHigh =
    QStringLiteral("NSApplicationProcessSerialNumberHigh");
inline const QString sApplicationProcessSerialNumberLow =
    QStringLiteral("NSApplicationProcessSerialNumberLow");

// The default launch, and the companion's: hidden, not brought to the front, not added to the
// recent items.
constexpr qint32 kLaunchDefaults = 0x1;
constexpr qint32 kCompanionLaunchFlags = 0x100300;

// The environment variable in which the relaunch tool hands the launch flags (decimal) to the
// application it starts.
inline const char kLaunchFlagsVariable[] = "QUIL_LAUNCH_FLAGS";

// What one call of relaunch() asks for.
struct Request
{
    QString applicationPath;
    // The process the tool waits for: the station's when it terminates, else 0.
    qint64 processNumber = 0;
    qint32 flags = kLaunchDefaults;
    QPointer<QObject> sender;
    bool terminate = true;
};

// The request for info: a relaunch parameter dictionary, a button (restart on its behalf), or
// anything else (restart). ownPath and ownProcess are the station's. Empty when a dictionary
// names no application (with the diagnostic line).
std::optional<Request> requestFor(const QVariant &info, const QString &ownPath, qint64 ownProcess);

// The relaunch tool's command line: the application path, the process number, the flags.
QStringList toolArguments(const Request &request);

// The relaunch tool of this installation.
QString toolPath();

// Starts the relaunch tool for info (see requestFor) and, unless the request keeps the station
// running, saves the settings and asks the application to quit. False when nothing was started
// (no application named, tool missing or not startable): the station then keeps running.
// Under a service manager a restart of the station itself starts no tool: the station saves its
// settings and ends with ServiceManager::kRestartExitStatus, and the manager starts it again.
bool relaunch(const QVariant &info);

// The companion application's parameters for the name in "prefChildProcess1Name": the executable
// of that name in folder. Empty for an empty name, and, with a diagnostic line, for a name that
// is a path ("/" or "..") instead of a name.
std::optional<QVariantMap> companionLaunchParameters(const QString &name, const QString &folder,
                                                     QObject *sender);

// Starts the application of an application description at once, detached, with its arguments
// and environment (added to the station's). On success the copy of the description with the
// launched process number in the two serial-number entries; empty on failure (with a diagnostic
// line).
std::optional<QVariantMap> launchApplication(const QVariantMap &description);

} // namespace ApplicationRelaunch
