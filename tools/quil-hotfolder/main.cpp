// quil-hotfolder: hands every photo that a tethering program writes into a folder to the station,
// as the capture application hands its photos over.

#include "logging/Diagnostics.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "plist/JsonPlist.h"
#include "util/HotFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDate>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A stop by signal ends with kExitOk; a folder that disappears ends with kExitFailed, so a
// supervisor can tell the two apart.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: quil-hotfolder --folder DIR [--state FILE] [--give-up-after SECONDS]\n"
    "                      [--id-prefix TEXT]\n"
    "       quil-hotfolder --help | --version\n"
    "\n"
    "Hands each photo (*.jpg, *.jpeg) that appears complete in DIR to the station on the\n"
    "session bus, as the capture application does: \"quilEmailerNotification\" with\n"
    "\"senderApp\" \"QUIL-X Share.app\", \"imageFilePath\" and a \"customerIDNumber\"\n"
    "PREFIX-yyyyMMdd-NNNNN of its own. A photo is complete once its writer has closed it, or\n"
    "once it was renamed into DIR, and it holds a whole JPEG; dot files and other names are\n"
    "never looked at. Each photo is handed over once, in the order the photos became\n"
    "complete, and only while the station runs (photos wait for it meanwhile). The first\n"
    "start on a folder takes the photos already there as old ones.\n"
    "\n"
    "  --folder DIR            the hot folder (it must exist)\n"
    "  --state FILE            where the photos handed over are remembered (default\n"
    "                          $XDG_STATE_HOME/quil-rizudezivi/hotfolder/NAME-HASH.json)\n"
    "  --give-up-after SECONDS how long a photo closed without the end of its JPEG may wait\n"
    "                          for it (default 30)\n"
    "  --id-prefix TEXT        the start of each customer identifier: ASCII letters, digits\n"
    "                          and \"-\" (default hf)\n"
    "\n"
    "Each hand-off is a JSON line on standard output; \"watching DIR\" goes to standard error\n"
    "once the folder is watched. Runs until stopped (SIGTERM, SIGINT) or until DIR goes.\n"
    "exit status: 0 stopped; 1 no session bus, DIR not a folder, its state unreadable, or DIR\n"
    "gone; 2 usage error.\n";

// Index 1 is written by the signal handler and index 0 is read by the notifier in main(). Both
// stay -1 until main() makes the pair, and the handlers are installed only after that.
int gSignalFds[2] = {-1, -1};

// Sends one byte into the event loop and does nothing else, because logging or Qt calls are not
// allowed inside a signal handler.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalFds[1], &byte, 1);
}

int usageError(const QString &why)
{
    std::fprintf(stderr, "quil-hotfolder: %s\n%s", why.toLocal8Bit().constData(), kUsage);
    return kExitUsage;
}

// The values as typed, with their defaults. main() carries them over into HotFolder::Options, a
// different type with the same short name. An empty state stays empty there.
struct Options
{
    QString folder;
    QString state;
    double giveUpAfterSeconds = 30;
    QString idPrefix = QStringLiteral("hf");
};

// Empty on success, else the usage error.
QString parse(const QStringList &args, Options *options)
{
    // Options come strictly in pairs, the second of which is taken unread as the value. An option
    // given twice keeps its last value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (i + 1 >= args.size())
            return QStringLiteral("%1 needs a value").arg(arg);
        const QString value = args.at(++i);
        if (arg == QLatin1String("--folder")) {
            options->folder = value;
        } else if (arg == QLatin1String("--state")) {
            options->state = value;
        } else if (arg == QLatin1String("--give-up-after")) {
            bool ok = false;
            options->giveUpAfterSeconds = value.toDouble(&ok);
            // The test is written as not-above-zero so that it also refuses "nan", which converts
            // without an error but compares false with everything. Exactly 86400 seconds, one day,
            // is still accepted.
            if (!ok || !(options->giveUpAfterSeconds > 0) ||
                options->giveUpAfterSeconds > 24 * 3600)
                return QStringLiteral("--give-up-after needs a number of seconds above 0");
        } else if (arg == QLatin1String("--id-prefix")) {
            options->idPrefix = value;
        } else {
            return QStringLiteral("unknown option %1").arg(arg);
        }
    }
    // Checked after the loop, so --folder may stand anywhere, and an empty folder name counts as
    // none.
    if (options->folder.isEmpty())
        return QStringLiteral("--folder DIR is needed");
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Diagnostics::setProgramName(QStringLiteral("quil-hotfolder"));
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args.at(0) == QLatin1String("--help") || args.at(0) == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.size() == 1 && args.at(0) == QLatin1String("--version")) {
        std::printf("quil-hotfolder %s\n", QUIL_VERSION);
        return kExitOk;
    }
    Options options;
    // The text returned by parse() is empty on success, so a non-empty one is the error itself and
    // ends the program before the bus or the folder is touched.
    if (const QString error = parse(args, &options); !error.isEmpty())
        return usageError(error);

    DBusNotificationCenter center;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Two users of the bus are tested: center posts the hand-offs, and bus is asked further down
    // whether the station is there.
    if (!center.isConnected() || !bus.isConnected()) {
        diag(QStringLiteral("No session bus: nothing can be handed over"));
        return kExitFailed;
    }

    HotFolder::Options folderOptions;
    folderOptions.folder = options.folder;
    folderOptions.statePath = options.state;
    // Seconds with a fraction become whole milliseconds: 2.5 gives 2500, and the default 30 gives
    // 30000.
    folderOptions.giveUpAfter =
        std::chrono::milliseconds(qint64(options.giveUpAfterSeconds * 1000.0));
    // The prefix is copied into the function, while the date is read anew at each call. A program
    // left running past midnight thus puts the new day into its identifiers without a restart.
    folderOptions.makeId = [prefix = options.idPrefix](qint64 number) {
        return QuilMessages::senderCustomerId(
            prefix, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")), number);
    };
    // The result tells HotFolder whether the photo was posted. The JSON line is written only after
    // a successful post, so standard output lists no photo that failed to go out. center is held
    // by reference; it is declared before folder and so outlives it.
    folderOptions.handOver = [&center](const QString &path, const QString &id) {
        const QVariantMap handOff = QuilMessages::captureHandOff(id, path);
        if (!center.post(QuilMessages::kEmailerNotification, handOff))
            return false;
        const QByteArray line = JsonPlist::toJson(handOff) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        // Output into a pipe or a file is buffered in blocks, so without the flush a program
        // reading these lines would get them late and in bunches.
        std::fflush(stdout);
        return true;
    };
    HotFolder folder(folderOptions);

    // A hand-off that no station hears is lost: photos wait while none runs.
    QDBusServiceWatcher stationWatcher(QuilMessages::kStationBusName, bus,
                                       QDBusServiceWatcher::WatchForOwnerChange);
    // An empty new owner means that the name was given up, so the same test serves for the log
    // line and for the pause. When the station comes back, the pause is lifted here without a
    // restart.
    QObject::connect(&stationWatcher, &QDBusServiceWatcher::serviceOwnerChanged, &folder,
                     [&folder](const QString &, const QString &, const QString &newOwner) {
                         diag(newOwner.isEmpty()
                                  ? QStringLiteral("The station has left the bus; photos wait")
                                  : QStringLiteral("The station is on the bus"));
                         folder.setPaused(newOwner.isEmpty());
                     });
    // The watcher reports changes only, so the state at the start has to be asked for. Asking
    // after the watcher is set up leaves no gap in which the station could come or go unnoticed.
    const bool stationThere = bus.interface()->isServiceRegistered(QuilMessages::kStationBusName);
    // Set before start(), so that no photo is handed over in the short time before the station's
    // presence is known.
    folder.setPaused(!stationThere);
    if (!stationThere)
        diag(QStringLiteral("The station is not on the bus yet; photos wait for it"));

    QString error;
    if (!folder.start(&error)) {
        diag(QStringLiteral("quil-hotfolder: %1").arg(error));
        return kExitFailed;
    }
    // The exit status is kept here and not taken from app.exec(), whose result is dropped. Once
    // the folder is lost the status stays 1, even if a stop signal arrives while the loop is
    // ending.
    int exitCode = kExitOk;
    QObject::connect(&folder, &HotFolder::folderLost, &app, [&exitCode] {
        exitCode = kExitFailed;
        QCoreApplication::exit(kExitFailed);
    });

    // If the pair cannot be made, no handlers are installed and the signals end the process by
    // their default action. Otherwise the notifier turns the byte into a normal end of the event
    // loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) == 0) {
        auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            [[maybe_unused]] const ssize_t got = ::read(gSignalFds[0], &byte, 1);
            diag(QStringLiteral("Stopping"));
            QCoreApplication::exit(kExitOk);
        });
        // Installed last, when both the sockets and the notifier that reads them are ready.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    // Printed only after start() has succeeded and the signal handling is set up, so a script can
    // wait for this line before it drops photos into the folder.
    diag(QStringLiteral("watching %1").arg(folder.folder()));
    app.exec();
    return exitCode;
}
