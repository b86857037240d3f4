// quil-durizoruvodu: the uploader companion. It sends the packages the stations write into its
// source folder to the upload server with the station's account, and answers the stations'
// folder-path requests with that folder. One runs per user (it owns a bus name of its own);
// `quil-durizoruvodu status` tells how it is doing.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/SettingsFile.h"
#include "upload/PackageUploader.h"
#include "upload/UploadFolder.h"
#include "upload/UploadLedger.h"

namespace {

// In status, kFailed means failed packages or a failed last attempt, not that the command itself
// went wrong. These values and the last lines of kUsage must be changed together.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
constexpr int kNotRunning = 3;

// The well-known bus name the running uploader owns: one per user's session.
const QString kBusName = QStringLiteral("quil.DuriZoruvodu");

const char kUsage[] =
    "Usage: quil-durizoruvodu [run] [OPTIONS]\n"
    "       quil-durizoruvodu status [--folder DIR] [--name NAME]\n"
    "       quil-durizoruvodu help | --help | --version\n"
    "\n"
    "  run     (the default) sends every package that appears in the day folders of the\n"
    "          source folder to the upload server of the station's settings, moving it to\n"
    "          Sent/DAY/ on an \"ok\" answer and to Failed/DAY/ (with PACKAGE.txt saying why)\n"
    "          when it cannot be sent, and answers the stations' folder-path requests with the\n"
    "          source folder. Runs until SIGTERM or SIGINT, or until the session bus goes.\n"
    "          A second start while one runs exits at once (status 0).\n"
    "  status  prints the source folder, whether an uploader runs, how many packages wait, how\n"
    "          many went out this station day, how many failed, and the last error.\n"
    "\n"
    "Options (each overrides its setting in\n"
    "$XDG_CONFIG_HOME/quil-durizoruvodu/Quil-DuriZoruvodu.plist for this run):\n"
    "  --folder DIR           source folder (prefSourceFolder;\n"
    "                         default $XDG_DATA_HOME/quil-durizoruvodu/ForWebUpload)\n"
    "  --name NAME            name of this uploader's in-flight folder, unique among the\n"
    "                         uploaders of one folder (prefUploaderName; default the host name)\n"
    "  --retry-first SECONDS  first wait after a failed attempt (prefRetryFirstSeconds; 5)\n"
    "  --retry-max SECONDS    longest wait, the waits doubling up to it (prefRetryMaxSeconds;\n"
    "                         600)\n"
    "  --rescan SECONDS       safety-net scan beside the folder watch (prefRescanSeconds; 30)\n"
    "  --claim-timeout SECONDS  claims of an uploader silent this long are taken back\n"
    "                         (prefClaimTimeoutSeconds; 600)\n"
    "\n"
    "Exit status: run: 0 stopped (or another uploader runs), 1 no session bus or no usable\n"
    "folder; status: 0 an uploader runs and nothing failed, 1 packages in Failed/ or the last\n"
    "attempt failed, 3 no uploader runs; 2 bad usage.\n";

// Takes the problem found by parse() and prints it above the whole usage text, on standard error,
// so output read by a script stays empty after a wrong call.
int usage(const QString &problem)
{
    std::fprintf(stderr, "quil-durizoruvodu: %s\n%s", problem.toLocal8Bit().constData(), kUsage);
    return kBadUsage;
}

struct Arguments
{
    // Stays "run" when the first argument is an option or when there are none, so "--rescan 10"
    // alone starts the uploader.
    QString command = QStringLiteral("run");
    // Keyed by the names of the settings file, not by the option names, so settingsFor() can lay
    // them over the stored values without translating.
    QVariantMap overrides;
};

// The command and the options as settings values; an error text on bad usage.
std::optional<Arguments> parse(const QStringList &args, QString *error)
{
    // One row for each option. The seconds flag picks the number check and stores the value as a
    // double; other values stay text. The keys are references to the constants of
    // UploaderSettings, not copies.
    static const struct
    {
        const char *option;
        const QString &key;
        bool seconds;
    } options[] = {
        {"--folder", UploaderSettings::kSourceFolderKey, false},
        {"--name", UploaderSettings::kUploaderNameKey, false},
        {"--retry-first", UploaderSettings::kRetryFirstKey, true},
        {"--retry-max", UploaderSettings::kRetryMaxKey, true},
        {"--rescan", UploaderSettings::kRescanKey, true},
        {"--claim-timeout", UploaderSettings::kClaimTimeoutKey, true},
    };
    Arguments parsed;
    qsizetype i = 0;
    // Only the first argument can be a command. A word without a dash later on is looked up as an
    // option and refused as unknown.
    if (!args.isEmpty() && !args.first().startsWith(QLatin1Char('-'))) {
        parsed.command = args.first();
        if (parsed.command != QLatin1String("run") && parsed.command != QLatin1String("status")) {
            *error = QStringLiteral("unknown command %1").arg(parsed.command);
            return std::nullopt;
        }
        i = 1;
    }
    for (; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto *found = std::find_if(std::begin(options), std::end(options),
                                         [&arg](const auto &o) { return arg == o.option; });
        if (found == std::end(options)) {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return std::nullopt;
        }
        // Each option takes exactly one value. Whatever follows is used as it is, even when it
        // starts with a dash: "--name --folder" gives the name "--folder".
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(arg);
            return std::nullopt;
        }
        const QString value = args.at(++i);
        if (found->seconds) {
            if (!UploaderSettings::seconds(value)) {
                *error =
                    QStringLiteral("%1 needs a number of seconds above 0 and below a day").arg(arg);
                return std::nullopt;
            }
            // QVariantMap::insert replaces an earlier value, so when an option is given twice the
            // last one counts.
            parsed.overrides.insert(found->key, value.toDouble());
        } else if (found->key == UploaderSettings::kSourceFolderKey) {
            // A relative folder is resolved against the directory the command was started in: "in"
            // given in /srv/booth becomes /srv/booth/in. The stations receive this path in reply
            // to their requests, and they may run in another directory.
            parsed.overrides.insert(found->key, QDir(value).absolutePath());
        } else {
            parsed.overrides.insert(found->key, value);
        }
    }
    // The timing options have no effect on a status report, so they are refused instead of being
    // ignored. This is tested after the loop, on the keys collected, and so covers each option
    // wherever it stands.
    if (parsed.command == QLatin1String("status")) {
        for (auto it = parsed.overrides.cbegin(); it != parsed.overrides.cend(); ++it) {
            if (it.key() != UploaderSettings::kSourceFolderKey &&
                it.key() != UploaderSettings::kUploaderNameKey) {
                *error = QStringLiteral("status takes only --folder and --name");
                return std::nullopt;
            }
        }
    }
    return parsed;
}

// Lays the command line over the stored settings in memory only. Nothing is written back, so an
// override ends with this run. Both run and status pass through here and so look at the same
// folder and ledger when given the same options.
UploaderSettings settingsFor(const Arguments &arguments)
{
    QVariantMap values = SettingsFile::read(AppPaths::uploaderSettingsFilePath()).values;
    for (auto it = arguments.overrides.cbegin(); it != arguments.overrides.cend(); ++it)
        values.insert(it.key(), it.value());
    return UploaderSettings::fromValues(values);
}

// The station day (03:00 to 03:00) of a moment.
QString stationDay(const QDateTime &time)
{
    // Moving the clock back three hours makes the calendar date change at 03:00. A package sent on
    // 2 May at 02:59 becomes 1 May 23:59 and counts for 1 May; one sent at 03:00 becomes 2 May
    // 00:00.
    return time.toLocalTime().addSecs(-3 * 3600).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// The bus name is the sign of life, so no process list or lock file is needed. The connection is
// tested first, as the bus can only be asked when there is one; without a bus the answer is no.
bool uploaderRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(kBusName).value();
}

// Builds the report from the folder, the ledger and the bus name, without sending the running
// uploader any request. It therefore works just as well when no uploader runs.
int runStatus(const UploaderSettings &settings)
{
    const UploadFolder folder(settings.sourceFolder, settings.uploaderName);
    const QList<UploadLedger::Entry> entries = UploadLedger(settings.ledgerFile).read();
    const QString today = stationDay(QDateTime::currentDateTime());
    int sentToday = 0;
    std::optional<UploadLedger::Entry> lastError;
    for (const UploadLedger::Entry &entry : entries) {
        if (entry.result == UploadLedger::kSent) {
            // Both moments go through stationDay(), so at 01:00 the packages of the evening before
            // still count as sent today.
            if (stationDay(entry.time) == today)
                ++sentToday;
        } else {
            // Each later failure replaces the earlier one, so the last in ledger order remains. A
            // success does not clear it, and the report keeps showing an old error after sending
            // has recovered.
            lastError = entry;
        }
    }
    const qsizetype inFlight = folder.inFlightOfAll().size();
    // Packages being sent are counted as waiting too: with 3 in the day folders and 2 in flight
    // the report says "waiting: 5 (2 in flight)".
    const qsizetype waiting = folder.waiting().size() + inFlight;
    const qsizetype failed = folder.failed().size();
    const bool running = uploaderRuns();
    // Looks at the newest entry alone, unlike lastError. For a ledger of one failure followed by
    // one success, the error is still printed but does not affect the exit status.
    const bool lastFailed = !entries.isEmpty() && entries.last().result != UploadLedger::kSent;

    QString text;
    text += QStringLiteral("folder: %1\n").arg(folder.root());
    text += QStringLiteral("running: %1\n").arg(running ? "yes" : "no");
    text += QStringLiteral("waiting: %1 (%2 in flight)\n").arg(waiting).arg(inFlight);
    text += QStringLiteral("sent today: %1\n").arg(sentToday);
    text += QStringLiteral("failed: %1\n").arg(failed);
    // The four texts are put in by a single arg() call, which does not look for placeholders in
    // what it inserts. A message that holds "%2" is thus printed as it is; chained calls would
    // replace it.
    if (lastError)
        text += QStringLiteral("last error: %1 %2 %3: %4\n")
                    .arg(lastError->time.toString(Qt::ISODate), lastError->package,
                         lastError->result, lastError->message);
    else
        text += QStringLiteral("last error: none\n");
    std::fputs(text.toLocal8Bit().constData(), stdout);
    // Failures take precedence over a missing uploader: with packages in Failed/ and nothing
    // running, the status is 1, not 3. The "running:" line of the text still tells the two apart.
    if (failed > 0 || lastFailed)
        return kFailed;
    return running ? kOk : kNotRunning;
}

// The self-pipe from the signal handler into the event loop.
int gSignalFds[2] = {-1, -1};

// A signal handler may only call async-signal-safe functions, which rules out Qt and the logging.
// write() is one of them, so the handler just passes a byte on and the event loop does the rest.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalFds[1], &byte, 1);
}

void quitOnSignals(QCoreApplication &app)
{
    // The sockets must exist before the handlers are installed, since onSignal() writes to them.
    // If they cannot be made, the default action of the signals stays and ends the process at
    // once, without an orderly stop. Non-blocking mode keeps the handler from hanging on a full
    // buffer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gSignalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
    // Runs in the event loop, so logging and Qt calls are allowed here. Going through quit() makes
    // aboutToQuit fire, which is where runUploader() stops the uploader and gives up the bus name.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        if (::read(gSignalFds[0], &byte, 1) == 1) {
            diag(QStringLiteral("Termination signal received: stopping"));
            app.quit();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the signal instead of failing with EINTR in
    // code that does not expect it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Ends the event loop when the bus connection goes (the session has ended).
class BusWatch : public QObject
{
    Q_OBJECT

public slots:
    // Connected by name with SLOT() in runUploader(), which is why the class needs Q_OBJECT and
    // the file includes main.moc. Renaming this slot without changing that string still compiles,
    // but the connection then fails at run time.
    void disconnected()
    {
        diag(QStringLiteral("The session bus has gone: stopping"));
        QCoreApplication::quit();
    }
};

// Sets up in a fixed order: signals, bus connection, observer, bus name, uploader. Each early
// return comes before the event loop starts. The settings are held by reference in the observer,
// so the caller must keep them alive until this returns.
int runUploader(QCoreApplication &app, const UploaderSettings &settings)
{
    quitOnSignals(app);
    DBusNotificationCenter center;
    if (!center.isConnected()) {
        diag(QStringLiteral("No session bus: the uploader cannot hear the stations"));
        return kFailed;
    }
    QObject observer;
    // The observer is an empty QObject that serves as the owner of this subscription. It is
    // declared after center and so is destroyed before it.
    center.addObserver(&observer, QuilMessages::kEmailerNotification,
                       [&center, &settings](const QString &, const QVariantMap &request) {
                           // Other messages travel under the same notification name, so those that
                           // are not folder-path requests meant for the uploader are passed over
                           // in silence.
                           if (!QuilMessages::isFolderPathRequestForUploader(request))
                               return;
                           diag(QStringLiteral("Folder-path request from [%1]: answering [%2]")
                                    .arg(QuilMessages::textField(request, QuilMessages::kSenderApp),
                                         settings.sourceFolder));
                           center.post(
                               QuilMessages::kUploaderNotification,
                               QuilMessages::folderPathReply(request, settings.sourceFolder));
                       });

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Owning the name is what keeps a second uploader of the same user out, so it must be claimed
    // before PackageUploader starts to work. Finding it taken is a normal end with status 0, so an
    // autostart entry may run this more than once.
    if (!bus.registerService(kBusName)) {
        diag(QStringLiteral("An uploader already runs for this user (%1 is taken); this one ends")
                 .arg(kBusName));
        return kOk;
    }
    BusWatch watch;
    // "Disconnected" is not sent by a bus service: the local D-Bus library raises it itself when
    // the connection drops. That is why the service name is left empty and the path and interface
    // are the reserved Local ones.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                &watch, SLOT(disconnected()));

    PackageUploader uploader(settings);
    if (!uploader.start()) {
        // Gives the name back at once when the uploader cannot start, so that the status command
        // does not report it as running.
        bus.unregisterService(kBusName);
        return kFailed;
    }
    // Stops the uploader first and frees the name after that, so a successor cannot get the name
    // while this one is still at work. The connection is tested because the lost bus may itself be
    // the reason for quitting.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&uploader, &bus] {
        uploader.stop();
        if (bus.isConnected())
            bus.unregisterService(kBusName);
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Must come first: arguments() needs the application object, and so do the notifier and the
    // event loop later on.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quil-durizoruvodu"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIL_VERSION));
    Diagnostics::setProgramName(QStringLiteral("quil-durizoruvodu"));

    const QStringList args = QCoreApplication::arguments().mid(1);
    // Help and version are recognised only as the sole argument. They are answered before parse(),
    // which knows neither, and before the settings are read, so they work without a usable
    // settings file or a bus.
    if (args.size() == 1 &&
        (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
         args.first() == QLatin1String("help"))) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    if (args.size() == 1 && args.first() == QLatin1String("--version")) {
        std::printf("quil-durizoruvodu %s\n", QUIL_VERSION);
        return kOk;
    }
    QString error;
    const std::optional<Arguments> arguments = parse(args, &error);
    if (!arguments)
        return usage(error);
    // This object lives until main() returns, which covers the whole event loop, as the observer
    // in runUploader() needs.
    const UploaderSettings settings = settingsFor(*arguments);
    if (arguments->command == QLatin1String("status"))
        return runStatus(settings);
    return runUploader(app, settings);
}

#include "main.moc"
