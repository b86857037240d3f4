// The station's entry point.

#include "app/MyAppDelegate.h"
#include "app/TerminationWatchdog.h"
#include "logging/AppPaths.h"
#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"
#include "messaging/DistributedNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "util/QuilExtras.h"
#include "util/ServiceManager.h"
#include "windows/KioskScreen.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "Usage: quil-rizudezivi [PHOTO...]\n"
    "       quil-rizudezivi --help | --version\n"
    "\n"
    "Starts the guest e-mail entry station: a full-screen kiosk window that shows each photo the\n"
    "capture application hands over on the session bus and takes the guest's e-mail address and\n"
    "mobile number. A PHOTO given is handed over as the capture application would; when a\n"
    "station already runs, this start hands it the photos and exits. Qt's own options\n"
    "(-platform NAME, -display DISPLAY, ...) are taken too.\n"
    "\n"
    "Settings: quil-defaults(1); the manual: quil-rizudezivi(1).\n";

// The self-pipe into the event loop: a byte per signal.
int gSignalFds[2] = {-1, -1};
// The delegate once it exists, for the restart signal.
MyAppDelegate *gDelegate = nullptr;

void onSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gSignalFds[1], &byte, 1);
    if (signal != SIGUSR1)
        TerminationWatchdog::signalled(signal);
    errno = saved;
}

// SIGTERM and SIGINT end the event loop normally, so the settings are saved at exit; when the
// main thread cannot get to it, the watchdog ends the station a second later all the same.
// SIGUSR1 restarts the station as its restart action does (once its window exists).
void handleSignals(QApplication &app)
{
    // Non-blocking, so that a flood of signals never holds the handler; not inherited by the
    // programs the station starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gSignalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        if (::read(gSignalFds[0], &byte, 1) != 1)
            return;
        if (byte == SIGUSR1) {
            if (NorvaleWindowController *controller =
                    gDelegate ? gDelegate->mainWindowController() : nullptr) {
                diag(QStringLiteral("Restart signal received: restarting"));
                controller->relaunchApp(nullptr);
            }
            return;
        }
        diag(QStringLiteral("Termination signal received: quitting"));
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
}

QStringList fileArguments(const QStringList &arguments)
{
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a.startsWith(QLatin1Char('-')))
            continue;
        files.append(QFileInfo(a).absoluteFilePath());
    }
    return files;
}

bool stationRuns(QDBusConnection &bus)
{
    QDBusConnectionInterface *interface = bus.isConnected() ? bus.interface() : nullptr;
    return interface && interface->isServiceRegistered(QuilMessages::kStationBusName).value();
}

// A second start while a station runs: hands the running station the files, as opening them with
// it would, quietly (a respawn loop or a double click must not fill the log), and gives the exit
// status. Under a service manager it then stands by until the running station ends and asks for
// a start of its own, so the manager neither restarts it in a loop nor loses the kiosk when the
// other station goes.
int handOverToRunningStation(QApplication &app, QDBusConnection &bus, const QStringList &files)
{
    if (!files.isEmpty())
        diagDebug(QStringLiteral("A station is already running; handing it %1 file(s)")
                      .arg(files.size()));
    DistributedNotificationCenter *center = DistributedNotificationCenter::defaultCenter();
    for (const QString &file : files)
        center->post(QuilMessages::kEmailerNotification, QuilMessages::synthesizedHandOff(file));
    center->flush();

    if (ServiceManager::supervised()) {
        auto *watcher = new QDBusServiceWatcher(QuilMessages::kStationBusName, bus,
                                                QDBusServiceWatcher::WatchForUnregistration, &app);
        QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, &app,
                         [] { QCoreApplication::exit(ServiceManager::kRestartExitStatus); });
        if (!stationRuns(bus))
            return ServiceManager::kRestartExitStatus;
        ServiceManager::notifyReady(
            QStringLiteral("Standing by: another station runs on this session bus"));
        ServiceManager::startWatchdogPings(&app);
        return app.exec();
    }
    if (files.isEmpty())
        return 0;
    // The running station asks the bus whose connection sent the hand-off; stay connected
    // until it can have asked.
    QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before anything opens a window or touches the bus.
    if (argc > 1) {
        if (const std::optional<int> code = CommandLine::standardOption(
                {QString::fromLocal8Bit(argv[1])}, AppPaths::executableName(), kUsage,
                CommandLine::HelpVerb::No))
            return *code;
    }
    // Before the application object, so the platform plugin's messages are diagnostic lines too.
    Diagnostics::installQtMessageHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppPaths::applicationName());
    QApplication::setApplicationVersion(CommandLine::version());
    QApplication::setQuitOnLastWindowClosed(false);
    QuilExtras::setBeepFunction([] { QApplication::beep(); });

    // Installed first, so a signal that arrives during start-up still ends the run cleanly. The
    // watchdog outlives the delegate: it ends its watch once the orderly quit is over.
    TerminationWatchdog watchdog;
    handleSignals(app);

    const QStringList files = fileArguments(QApplication::arguments());

    // Before the station says or sets up anything.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (stationRuns(bus))
        return handOverToRunningStation(app, bus, files);

    MyAppDelegate::initialize();
    MyAppDelegate delegate;
    gDelegate = &delegate;
    delegate.awakeFromNib();
    delegate.applicationWillFinishLaunching();

    // The name is taken only now that the station hears hand-offs, so a second start that finds
    // it never posts into the gap before the observers are in place.
    if (!bus.isConnected()) {
        diagError(
            QStringLiteral("No session bus: the station cannot hear its sibling applications (%1)")
                .arg(bus.lastError().message()));
    } else if (!bus.registerService(QuilMessages::kStationBusName)) {
        // Another station took the name since the look above.
        DistributedNotificationCenter::defaultCenter()->removeObserver(&delegate);
        return handOverToRunningStation(app, bus, files);
    }

    for (const QString &file : files)
        delegate.applicationOpenFile(file);
    delegate.applicationDidFinishLaunching();
    KioskScreen screen(SettingsStore::standard(), bus);
    screen.start();

    ServiceManager::notifyReady(QStringLiteral("Waiting for photos"));
    ServiceManager::startWatchdogPings(&app);

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate, &bus, &screen] {
        ServiceManager::notifyStopping();
        screen.stop();
        delegate.applicationWillTerminate();
        // Given back before the process ends, so a station started once this one has gone (a
        // restart) always finds the name free.
        if (bus.isConnected())
            bus.unregisterService(QuilMessages::kStationBusName);
    });
    return app.exec();
}
