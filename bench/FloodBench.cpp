// flood-bench: the station process under a flood of hand-offs, as a stuck capture script could
// post them: COUNT hand-offs sent as fast as the bus takes them from one connection, then a reply
// of the uploader. It prints how long the posting took, how long after it the station handled
// the reply (everything before it handled too, in order), and the station's resident memory
// before the flood and at its peak (VmHWM of /proc/PID/status).
//
//   flood-bench STATION COUNT PHOTO
//
// Run it on a session bus of its own (dbus-run-session) with HOME pointed at a scratch folder.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"

namespace {

constexpr int kDeadlineMs = 600'000;

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: flood-bench STATION COUNT PHOTO\n");
        return 2;
    }
    const int count = args.at(2).toInt();
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("ForWebUpload"));
    QDir().mkpath(folder);
    const QString log = scratch.filePath(QStringLiteral("station.log"));

    // A station set up for guests: its for-web-upload folder is there.
    const QString defaults =
        QFileInfo(args.at(1)).absolutePath() + QStringLiteral("/quil-defaults");
    if (QProcess::execute(defaults, {QStringLiteral("write"),
                                     QStringLiteral("prefForWebUploadFolder"), folder}) != 0 ||
        QProcess::execute(defaults,
                          {QStringLiteral("write"), QStringLiteral("prefForWebUploadFolderIsValid"),
                           QStringLiteral("-bool"), QStringLiteral("true")}) != 0) {
        std::fprintf(stderr, "flood-bench: cannot configure the station with %s\n",
                     qPrintable(defaults));
        return 1;
    }

    QProcess station;
    station.setStandardErrorFile(log);
    station.setStandardOutputFile(QProcess::nullDevice());
    station.start(args.at(1), {});
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!station.waitForStarted(10000) ||
        !waitFor(
            [&] { return bus->isServiceRegistered(QStringLiteral("quil.RizudEzivi")).value(); },
            30000)) {
        std::fprintf(stderr, "flood-bench: the station did not come up\n");
        return 1;
    }
    // Settled: the start-up work is done.
    QThread::msleep(2000);
    const qint64 pid = station.processId();
    const long rssBefore = statusKiB(pid, "VmRSS");

    DBusNotificationCenter poster(QDBusConnection::sessionBus());
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= count; ++i) {
        poster.post(QuilMessages::kEmailerNotification,
                    {{QuilMessages::kSenderApp, QuilMessages::kCaptureApp},
                     {QuilMessages::kCustomerIdNumber, QStringLiteral("F%1_02").arg(i)},
                     {QuilMessages::kImageFilePath, args.at(3)}});
    }
    poster.post(QuilMessages::kUploaderNotification,
                {{QuilMessages::kSenderApp, QuilMessages::kUploaderApp},
                 {QuilMessages::kValue, scratch.path()},
                 {QuilMessages::kReplyToAction, QuilMessages::kGetFolderPathAction}});
    poster.flush();
    const double postedMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    long peak = 0;
    QFile file(log);
    file.open(QIODevice::ReadOnly);
    QByteArray seen;
    bool answered = false;
    // A station that has gone answers nothing: no use waiting out the deadline for it.
    bool exited = false;
    waitFor(
        [&] {
            peak = std::max(peak, statusKiB(pid, "VmHWM"));
            seen += file.readAll();
            answered = seen.contains("Inside MyAppDelegate => handleUploaderDistNotification");
            exited = station.state() == QProcess::NotRunning;
            return answered || exited;
        },
        kDeadlineMs);
    const double answerMs = timer.nsecsElapsed() / 1e6;
    peak = std::max(peak, statusKiB(pid, "VmHWM"));
    const long rssAfter = statusKiB(pid, "VmRSS");
    if (exited) {
        // The end of its log says why.
        const QList<QByteArray> lines = seen.trimmed().split('\n');
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 10); i < lines.size(); ++i)
            std::fprintf(stderr, "station: %s\n", lines.at(i).constData());
    }
    station.terminate();
    station.waitForFinished(30000);

    std::printf("%-28s %d\n", "hand-offs", count);
    std::printf("%-28s %.0f ms\n", "posting them took", postedMs);
    if (answered)
        std::printf("%-28s %.0f ms\n", "reply handled after", answerMs);
    else if (exited)
        std::printf("%-28s never: the station exited\n", "reply handled");
    else
        std::printf("%-28s not within %d s\n", "reply handled", kDeadlineMs / 1000);
    std::printf("%-28s %ld KiB\n", "station RSS before", rssBefore);
    std::printf("%-28s %ld KiB\n", "station peak RSS (VmHWM)", peak);
    std::printf("%-28s %ld KiB\n", "station RSS after", rssAfter);
    return answered ? 0 : 1;
}
