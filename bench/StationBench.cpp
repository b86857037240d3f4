// station-bench: the station as the guest meets it, in one process on the session bus: the
// application delegate, its window and controller, the real bus centre. Hand-offs are posted on
// the bus as the capture application posts them; the submit is a Return key press in the e-mail
// field.
//
//   station-bench intake RUNS PHOTO...
//       hand-off posted -> photo painted in the window, beside `djpeg -scale M/8` of the same
//       file at the scale the station decodes it at; and the longest gap between the ticks of a
//       1 ms probe timer on the main thread from the hand-off until the package's picture is
//       surely prepared (the photo painted plus the preparation's time).
//   station-bench submit RUNS QUIL_PACKAGE PHOTO...
//       Return pressed -> answer on the bus (heard by a connection of the bench's own, as the
//       capture application hears it), with the picture prepared while the "guest" types (a
//       pause of kTypingMs) and without (the photo's change time touched after the intake,
//       which makes the writer read the photo again, as it would without a preparation),
//       beside `quil-package make` of the same photo.
//
// Every figure is the median of RUNS rounds in alternating order, in milliseconds. Run it on a
// session bus of its own (dbus-run-session) with HOME pointed at a scratch folder.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/MyAppDelegate.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "station/PhotoView.h"
#include "station/StationWindow.h"

namespace {

// How long the guest takes to type an address: the picture is prepared by then.
constexpr int kTypingMs = 1500;
constexpr int kDeadlineMs = 30'000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Notes when the answer is on the bus: a connection of the bench's own hears the broadcast as the
// capture application does, whenever the station's connection gets it out (the station posts it
// and goes on without waiting for the bus).
class AnswerListener : public QObject
{
    Q_OBJECT

public:
    explicit AnswerListener(const QElapsedTimer &clock)
        : fClock(clock)
        , fConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("station-bench-listener")))
    {
        listening = fConnection.connect(
            QString(), QLatin1String(DBusNotificationCenter::kObjectPath),
            QLatin1String(DBusNotificationCenter::kInterface),
            QLatin1String(DBusNotificationCenter::kMember), this, SLOT(heard(QDBusMessage)));
    }
    bool listening = false;
    qint64 answerNs = -1;

private slots:
    void heard(const QDBusMessage &message)
    {
        if (answerNs < 0 &&
            message.arguments().value(0).toString() == QuilMessages::kAnswerNotification)
            answerNs = fClock.nsecsElapsed();
    }

private:
    const QElapsedTimer &fClock;
    QDBusConnection fConnection;
};

// Notes when the photo view has painted a newly shown photo.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(const QElapsedTimer &clock)
        : fClock(clock)
    {
    }
    bool armed = false;
    qint64 paintedNs = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!armed || event->type() != QEvent::Paint)
            return false;
        // Painted first, then noted, so the figure includes the painting.
        static_cast<QObject *>(watched)->event(event);
        paintedNs = fClock.nsecsElapsed();
        armed = false;
        return true;
    }

private:
    const QElapsedTimer &fClock;
};

// Runs the event loop until done() holds (looked at every millisecond, so the wait never spins
// on the processor the station's workers need); false when the deadline passed first.
bool waitFor(const std::function<bool()> &done, int timeoutMs = kDeadlineMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wall time of a program run in milliseconds; none when it failed.
std::optional<double> runMs(const QString &program, const QStringList &args)
{
    QElapsedTimer timer;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(kDeadlineMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The scale M/8 at which the station decodes a JPEG for a view of box: the largest reduction
// that keeps the longer side at least the box's longer side.
int stationScale(const QString &photo, const QSize &box)
{
    const QSize full = QImageReader(photo).size();
    const int longer = std::max(full.width(), full.height());
    const int wanted = std::max(box.width(), box.height());
    for (int m = 1; m <= 8; ++m) {
        if ((longer * m + 7) / 8 >= wanted)
            return m;
    }
    return 8;
}

class Bench
{
public:
    Bench()
        : fAnswer(fClock)
        , fPaint(fClock)
    {
        fClock.start();
        SettingsStore &store = SettingsStore::standard();
        const QString out = QDir::home().filePath(QStringLiteral("ForWebUpload"));
        QDir().mkpath(out);
        store.setObject(out, sPrefForWebUploadFolder);
        store.setBool(true, sPrefForWebUploadFolderIsValid);
        store.setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store.setBool(false, sPrefMustConfirmEmail);
        store.setObject(0, sPrefDelayBeforeActivateinSeconds);

        fDelegate = std::make_unique<MyAppDelegate>(&fCenter);
        fDelegate->awakeFromNib();
        fDelegate->applicationWillFinishLaunching();
        fDelegate->applicationDidFinishLaunching();
        controller().window()->photoView()->installEventFilter(&fPaint);
        QObject::connect(&controller(), &NorvaleWindowController::photoIntakeFinished,
                         &controller(), [this](const QString &, bool shown) {
                             fIntakeEnded = true;
                             fPaint.armed = shown;
                         });
        waitFor([this] { return controller().window()->isVisible(); });
    }

    bool listening() const { return fAnswer.listening; }
    NorvaleWindowController &controller() { return *fDelegate->mainWindowController(); }
    QSize photoBox() { return controller().ui().photoSize(); }

    // Posts the hand-off on the bus and waits until the photo is painted. The time in ms, or none.
    std::optional<double> handOffAndWaitForPaint(const QString &photo, int customer)
    {
        fIntakeEnded = false;
        fPaint.armed = false;
        fPaint.paintedNs = -1;
        const qint64 start = fClock.nsecsElapsed();
        fCenter.post(QuilMessages::kEmailerNotification,
                     {{QuilMessages::kSenderApp, QuilMessages::kCaptureApp},
                      {QuilMessages::kImageFilePath, photo},
                      {QuilMessages::kCustomerIdNumber, QStringLiteral("%1").arg(customer)}});
        fCenter.flush();
        if (!waitFor([this] { return fPaint.paintedNs >= 0 || (fIntakeEnded && !fPaint.armed); }) ||
            fPaint.paintedNs < 0)
            return std::nullopt;
        return static_cast<double>(fPaint.paintedNs - start) / 1e6;
    }

    // The longest gap between probe ticks while work runs, in ms.
    double longestStall(const std::function<void()> &work)
    {
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        qint64 last = fClock.nsecsElapsed();
        qint64 longest = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = fClock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        probe.start();
        work();
        const qint64 now = fClock.nsecsElapsed();
        longest = std::max(longest, now - last);
        return static_cast<double>(longest) / 1e6;
    }

    // Types an address, presses Return in the e-mail field and returns the time until the
    // answer is out on the bus, in ms.
    std::optional<double> submit()
    {
        QLineEdit *field = controller().window()->emailField();
        SettingsStore::standard().setObject(QStringLiteral("guest@example.com"),
                                            sPrefEmailStringKey);
        fAnswer.answerNs = -1;
        const qint64 start = fClock.nsecsElapsed();
        QTest::keyClick(field, Qt::Key_Return);
        // The package is written on a worker; the answer follows it, and reaches the bus after
        // the key press has long returned.
        if (!waitFor([this] { return fAnswer.answerNs >= 0; }) ||
            !waitFor([this] { return !controller().submitInProgress(); }))
            return std::nullopt;
        return static_cast<double>(fAnswer.answerNs - start) / 1e6;
    }

private:
    QElapsedTimer fClock;
    DBusNotificationCenter fCenter;
    AnswerListener fAnswer;
    PaintWatch fPaint;
    std::unique_ptr<MyAppDelegate> fDelegate;
    bool fIntakeEnded = false;
};

bool touchChangeTime(const QString &path)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QString nameOf(const QString &photo)
{
    return QFileInfo(photo).completeBaseName();
}

int intake(Bench &bench, int runs, const QStringList &photos)
{
    bool ok = true;
    std::printf("%-12s %6s %10s %11s %7s %12s\n", "photo", "scale", "djpeg ms", "painted ms",
                "ratio", "stall ms");
    int customer = 1;
    for (const QString &photo : photos) {
        const int m = stationScale(photo, bench.photoBox());
        const QStringList djpegArgs{QStringLiteral("-scale"), QStringLiteral("%1/8").arg(m),
                                    QStringLiteral("-outfile"), QStringLiteral("/dev/null"), photo};
        // Warms the page cache and both decoders.
        bench.handOffAndWaitForPaint(photo, customer++);
        runMs(QStringLiteral("djpeg"), djpegArgs);
        std::vector<double> djpeg, painted, stalls;
        for (int i = 0; i < runs; ++i) {
            const auto ours = [&] {
                // The intake runs on until the package's picture is prepared too (on a worker,
                // after the paint): the probe covers that time as well.
                std::optional<double> ms;
                stalls.push_back(bench.longestStall([&] {
                    ms = bench.handOffAndWaitForPaint(photo, customer++);
                    pause(kTypingMs);
                }));
                ok = ok && ms;
                painted.push_back(ms.value_or(NAN));
            };
            const auto theirs = [&] {
                const std::optional<double> ms = runMs(QStringLiteral("djpeg"), djpegArgs);
                ok = ok && ms;
                djpeg.push_back(ms.value_or(NAN));
            };
            if (i % 2) {
                theirs();
                ours();
            } else {
                ours();
                theirs();
            }
        }
        const double d = median(djpeg);
        const double p = median(painted);
        std::printf("%-12s %6s %10.1f %11.1f %7.2f %12.1f\n",
                    nameOf(photo).toLocal8Bit().constData(),
                    QStringLiteral("%1/8").arg(m).toLocal8Bit().constData(), d, p, p / d,
                    *std::max_element(stalls.begin(), stalls.end()));
    }
    return ok ? 0 : 1;
}

int submit(Bench &bench, int runs, const QString &quilPackage, const QStringList &photos)
{
    bool ok = true;
    std::printf("%-12s %9s %11s %11s %10s %10s\n", "photo", "tool ms", "without ms", "prepared ms",
                "w/o/tool", "prep/tool");
    int customer = 1;
    const QString out = QDir::home().filePath(QStringLiteral("ToolOut"));
    for (const QString &photo : photos) {
        const auto tool = [&] {
            return runMs(quilPackage, {QStringLiteral("make"), QStringLiteral("--folder"), out,
                                       QStringLiteral("--customer-id"),
                                       QStringLiteral("T%1").arg(customer++), photo});
        };
        // One guest's turn: hand-off, typing, Return.
        const auto turn = [&](bool prepared) -> std::optional<double> {
            if (!bench.handOffAndWaitForPaint(photo, customer++))
                return std::nullopt;
            pause(kTypingMs);
            if (!prepared && !touchChangeTime(photo))
                return std::nullopt;
            return bench.submit();
        };
        tool();
        turn(true);
        std::vector<double> toolTimes, without, with;
        for (int i = 0; i < runs; ++i) {
            const auto record = [&ok](std::vector<double> &into, std::optional<double> ms) {
                ok = ok && ms;
                into.push_back(ms.value_or(NAN));
            };
            if (i % 2) {
                record(toolTimes, tool());
                record(without, turn(false));
                record(with, turn(true));
            } else {
                record(with, turn(true));
                record(without, turn(false));
                record(toolTimes, tool());
            }
        }
        const double t = median(toolTimes);
        const double w = median(without);
        const double p = median(with);
        std::printf("%-12s %9.1f %11.1f %11.1f %10.2f %10.3f\n",
                    nameOf(photo).toLocal8Bit().constData(), t, w, p, w / t, p / t);
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool isIntake = args.size() >= 3 && args[0] == QLatin1String("intake");
    const bool isSubmit = args.size() >= 4 && args[0] == QLatin1String("submit");
    if (!isIntake && !isSubmit) {
        std::fputs("usage: station-bench intake RUNS PHOTO...\n"
                   "       station-bench submit RUNS QUIL_PACKAGE PHOTO...\n",
                   stderr);
        return 2;
    }
    const int runs = std::max(1, args[1].toInt());
    MyAppDelegate::initialize();
    Bench bench;
    if (!bench.listening()) {
        std::fputs("station-bench: cannot listen for the answer on the session bus\n", stderr);
        return 1;
    }
    // Hand-offs carry absolute paths.
    QStringList photos;
    for (const QString &photo : args.mid(isIntake ? 2 : 3))
        photos.append(QFileInfo(photo).absoluteFilePath());
    const int status = isIntake
                           ? intake(bench, runs, photos)
                           : submit(bench, runs, QFileInfo(args[2]).absoluteFilePath(), photos);
    if (status != 0)
        std::fputs("station-bench: a round did not complete\n", stderr);
    std::fflush(stdout);
    std::_Exit(status);
}

#include "StationBench.moc"
