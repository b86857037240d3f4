// quil-notify: plays the sibling applications on the distributed notification bus, for
// integrators, demonstrations and tests.

#include "plist/JsonPlist.h"

#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

// Posts one notification, prints those that arrive, or answers folder path requests, depending on
// the first argument. The listen and uploader commands share parseOptions for their arguments and
// runLoop for the waiting, and differ in the observer they add before the loop starts. That
// observer counts in a local variable of the command's function, which runLoop reads through a
// reference when the time is up. Once the loop runs, it ends through QCoreApplication::exit, whose
// code becomes the exit status; post, and uploader on reaching its count, wait in lingerThenExit
// first.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kLingerMs = 1000;

// Printed in full after a usage error and handed to CommandLine::standardOption in main. Nothing
// ties it to the code, so a change to parseOptions or to the exit codes has to be repeated here by
// hand.
const char kUsage[] =
    "usage:\n"
    "  quil-notify help | --help | --version\n"
    "  quil-notify post NAME [JSON]\n"
    "      Posts the notification NAME; its user information is the JSON object (default {}).\n"
    "      Texts, integers, reals, booleans, arrays and objects map to their property-list\n"
    "      kinds; {\"$data\": BASE64} is data and {\"$date\": ISO8601} a date (sent as ISO 8601\n"
    "      UTC text). Stays on the bus one second after the post, so that receivers can check\n"
    "      who sent it.\n"
    "  quil-notify listen [NAME...] [--count N] [--timeout SECONDS]\n"
    "      Prints each notification under one of the NAMEs (every name when none is given)\n"
    "      as one JSON line {\"name\": ..., \"userInfo\": ...}, data as {\"$data\": BASE64};\n"
    "      dates arrive as text. Stops after N notifications or after SECONDS.\n"
    "  quil-notify uploader --folder PATH [--count N] [--timeout SECONDS]\n"
    "      Plays \"Quil-DuriZoruvodu.app\": answers each \"getToBeUploadedFolderPath\" request\n"
    "      addressed to it under \"quilEmailerNotification\" with "
    "\"quilDuriZoruvoduNotification\"\n"
    "      carrying \"value\" PATH, \"replyToAction\" and the request as \"context\", and prints\n"
    "      each reply as a JSON line. Stops after N replies (one second later, as post\n"
    "      does) or after SECONDS.\n"
    "\n"
    "listen and uploader write \"listening\" to standard error once they hear the bus.\n"
    "exit status: 0 done (N reached, or SECONDS passed when no --count was given);\n"
    "1 no session bus, post refused, or SECONDS passed before N was reached; 2 usage error.\n";

// The two names give the direction: requests are heard under the first, and replies are posted
// under the second.
const QString &kRequestName = QuilMessages::kEmailerNotification;
const QString &kReplyName = QuilMessages::kUploaderNotification;

// Receivers ask the bus whose connection a notification came from, which the bus can only answer
// while the connection is open: a poster stays on the bus a moment before it exits.
void lingerThenExit(int exitCode)
{
    // The timer needs a running event loop to fire. runPost arms it just before exec(), where a
    // direct exit() would have no effect because no loop runs yet; runUploader arms it from inside
    // the loop.
    QTimer::singleShot(kLingerMs, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}

// Writes to standard error, which keeps standard output to the JSON lines, and returns 2 so that a
// caller can return the result directly.
int usageError(const QString &why)
{
    std::fprintf(stderr, "quil-notify: %s\n%s", why.toLocal8Bit().constData(), kUsage);
    return kExitUsage;
}

void printLine(const QString &name, const QVariantMap &userInfo)
{
    QByteArray line = "{\"name\":" + JsonPlist::toJson(name) +
                      ",\"userInfo\":" + JsonPlist::toJson(userInfo) + "}\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Standard output is block buffered when it is a pipe or a file, so without the flush a reader
    // would not see the line until the buffer fills or the process ends.
    std::fflush(stdout);
}

struct Options
{
    QStringList names;
    // Unset means no limit; a count of 0 cannot occur, since parseOptions refuses values below 1.
    std::optional<int> count;
    std::optional<double> timeoutSeconds;
    std::optional<QString> folder;
};

// Reads the options of listen and uploader; error is set on a usage error.
Options parseOptions(const QStringList &args, bool folderAllowed, QString *error)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Tested before the ++i below, so that an option in last place is an error and not a read
        // past the end. The value is taken as it stands: in "--folder --count" the path is
        // "--count".
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--count")) {
            bool ok = false;
            const int n = hasValue ? args.at(++i).toInt(&ok) : 0;
            if (!ok || n < 1) {
                *error = QStringLiteral("--count needs a whole number above 0");
                return options;
            }
            options.count = n;
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            const double s = hasValue ? args.at(++i).toDouble(&ok) : 0;
            // Written as !(s > 0) because NaN compares false with any number and would pass a test
            // for s <= 0. Infinity fails on the upper bound of 365 days.
            if (!ok || !(s > 0) || s > 86400.0 * 365) {
                *error = QStringLiteral("--timeout needs a number of seconds above 0");
                return options;
            }
            options.timeoutSeconds = s;
        } else if (arg == QLatin1String("--folder") && folderAllowed) {
            if (!hasValue) {
                *error = QStringLiteral("--folder needs a path");
                return options;
            }
            options.folder = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--")) || folderAllowed) {
            *error = QStringLiteral("unknown option %1").arg(arg);
            // folderAllowed also decides about plain words: uploader refuses them here, while
            // listen keeps them as names. For listen, --folder lands here too, as the branch above
            // is closed to it.
            return options;
        } else {
            options.names.append(arg);
        }
    }
    return options;
}

int runPost(const QStringList &args)
{
    if (args.isEmpty() || args.size() > 2)
        return usageError(QStringLiteral("post needs NAME and at most one JSON object"));
    QVariantMap userInfo;
    if (args.size() == 2) {
        QString error;
        const auto parsed = JsonPlist::dictionaryFromJson(args.at(1).toUtf8(), &error);
        if (!parsed)
            return usageError(error);
        userInfo = *parsed;
    }
    DBusNotificationCenter center;
    if (!center.isConnected() || !center.post(args.at(0), userInfo))
        return kExitFailed;
    center.flush();
    lingerThenExit(kExitOk);
    return QCoreApplication::exec();
}

// Runs the event loop until the count is reached or the time is up.
int runLoop(DBusNotificationCenter &center, const Options &options, int &seen)
{
    if (!center.isConnected())
        return kExitFailed;
    int exitCode = kExitOk;
    if (options.timeoutSeconds) {
        QTimer::singleShot(int(*options.timeoutSeconds * 1000), qApp, [&] {
            // With --count 3 and 2 seen, running out of time gives 1; without --count it is the
            // normal end and gives 0. If the timer fires while uploader lingers after its last
            // reply, seen equals the count and the status is still 0.
            exitCode = options.count && seen < *options.count ? kExitFailed : kExitOk;
            QCoreApplication::exit(exitCode);
        });
    }
    // Comes after the callers have added their observers, so a script can wait for this word
    // before it posts.
    diag(QStringLiteral("listening"));
    return QCoreApplication::exec();
}

int runListen(const QStringList &args)
{
    QString error;
    const Options options = parseOptions(args, false, &error);
    if (!error.isEmpty())
        return usageError(error);
    DBusNotificationCenter center;
    int seen = 0;
    QObject observer;
    center.addObserver(&observer, options.names, [&](const QString &name, const QVariantMap &info) {
        // exit() asks the loop to stop but does not stop it at once, so a notification delivered
        // in between must not be printed beyond N.
        if (options.count && seen >= *options.count)
            return;
        printLine(name, info);
        // seen is advanced only under --count and otherwise stays 0, which runLoop does not look
        // at in that case.
        if (options.count && ++seen == *options.count)
            QCoreApplication::exit(kExitOk);
    });
    return runLoop(center, options, seen);
}

int runUploader(const QStringList &args)
{
    QString error;
    const Options options = parseOptions(args, true, &error);
    if (!error.isEmpty())
        return usageError(error);
    if (!options.folder)
        return usageError(QStringLiteral("uploader needs --folder PATH"));
    DBusNotificationCenter center;
    int seen = 0;
    QObject observer;
    center.addObserver(&observer, kRequestName, [&](const QString &, const QVariantMap &request) {
        // The loop keeps running during the linger after the last reply, so further requests can
        // still arrive; they get no answer.
        if (options.count && seen >= *options.count)
            return;
        if (!QuilMessages::isFolderPathRequestForUploader(request))
            return;
        const QVariantMap reply = QuilMessages::folderPathReply(request, *options.folder);
        // A refused reply is neither printed nor counted, so the count is reached by accepted
        // replies alone.
        if (!center.post(kReplyName, reply))
            return;
        center.flush();
        printLine(kReplyName, reply);
        if (options.count && ++seen == *options.count)
            lingerThenExit(kExitOk);
    });
    return runLoop(center, options, seen);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Diagnostics::setProgramName(QStringLiteral("quil-notify"));
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("no command"));
    if (const std::optional<int> code = CommandLine::standardOption(
            args, QStringLiteral("quil-notify"), kUsage, CommandLine::HelpVerb::Yes))
        return *code;
    const QString command = args.at(0);
    const QStringList rest = args.mid(1);
    if (command == QLatin1String("post"))
        return runPost(rest);
    if (command == QLatin1String("listen"))
        return runListen(rest);
    if (command == QLatin1String("uploader"))
        return runUploader(rest);
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
