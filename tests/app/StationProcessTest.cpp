// The station as a process on a private session bus, driven by the tools the integrators use.

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/PosixIo.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString tool(const QString &name)
{
    return AppPaths::executableDir() + QLatin1Char('/') + name;
}

// Runs a tool to its end and returns its standard output.
QByteArray run(const QString &name, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.start(tool(name), arguments);
    if (!p.waitForFinished(20000))
        p.kill();
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

QString readSetting(const QString &key)
{
    int code = -1;
    const QByteArray out =
        run(QStringLiteral("quil-defaults"), {QStringLiteral("read"), key}, &code);
    return code == 0 ? QString::fromUtf8(out).trimmed() : QString();
}

// Posts a photo hand-off as the capture application does; true when the station has stored the
// customer identifier (the part before "_").
bool handOff(const QString &customerId, const QString &photo)
{
    int code = -1;
    const QJsonObject handOff{{QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")},
                              {QStringLiteral("customerIDNumber"), customerId},
                              {QStringLiteral("imageFilePath"), photo}};
    run(QStringLiteral("quil-notify"),
        {QStringLiteral("post"), QStringLiteral("quilEmailerNotification"),
         QString::fromUtf8(QJsonDocument(handOff).toJson(QJsonDocument::Compact))},
        &code);
    const QString stored = customerId.section(QLatin1Char('_'), 0, 0);
    return code == 0 &&
           QTest::qWaitFor(
               [&] { return readSetting(QStringLiteral("prefCustomerIdKey")) == stored; }, 8000);
}

bool stationOwnsItsName()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("quil.RizudEzivi")).value();
}

// The process that owns the station's bus name, or 0.
qint64 nameOwnerPid()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid =
        bus ? bus->servicePid(QStringLiteral("quil.RizudEzivi")) : QDBusReply<uint>();
    return pid.isValid() ? pid.value() : 0;
}

// Processes running the station's executable at path on this test's bus.
int stationsRunning(const QString &path)
{
    const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        if (pid.toLongLong() <= 0)
            continue;
        const QString proc = QStringLiteral("/proc/") + pid;
        if (QFile::symLinkTarget(proc + QStringLiteral("/exe")) != path)
            continue;
        QFile environ(proc + QStringLiteral("/environ"));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(bus))
            ++count;
    }
    return count;
}

// Whether the main thread of process pid is in a write to its standard error.
bool writingToStandardError(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 && fields.at(0).toLong() == SYS_write && fields.at(1) == "0x2";
}

// A stand-in for the service manager of a Type=notify unit with a watchdog: it listens on a
// notification socket of its own and starts the station with the environment systemd gives it
// (NOTIFY_SOCKET, WATCHDOG_USEC, and WATCHDOG_PID naming the station's own process).
class StandInSupervisor
{
public:
    StandInSupervisor()
    {
        // An abstract socket, as systemd's own is reached: no path length to mind.
        fName = QStringLiteral("@quil-test-supervisor-%1-%2")
                    .arg(::getpid())
                    .arg(reinterpret_cast<quintptr>(this));
        fSocket =
            PosixIo::UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = fName.toUtf8();
        std::memcpy(address.sun_path + 1, name.constData() + 1, size_t(name.size() - 1));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        fBound = fSocket.isValid() &&
                 ::bind(fSocket.get(), reinterpret_cast<sockaddr *>(&address), length) == 0;
    }

    bool isValid() const { return fBound; }

    // Starts the station in process as the service manager would, with a watchdog of 1 second.
    void start(QProcess &process, const QStringList &arguments = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), fName);
        environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        process.setProcessEnvironment(environment);
        // The shell names its own process, which exec then makes the station's.
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"),
                                  QStringLiteral("WATCHDOG_PID=$$; export WATCHDOG_PID; "
                                                 "exec \"$0\" \"$@\""),
                                  tool(QStringLiteral("quil-rizudezivi"))} +
                          arguments);
    }

    // Every notification received so far, one entry per line ("READY=1", "WATCHDOG=1", ...).
    const QStringList &received()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fSocket.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            fReceived += QString::fromUtf8(buffer, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        return fReceived;
    }

    // Waits until line has come count times in all.
    bool waitFor(const QString &line, int count = 1, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return received().count(line) >= count; }, timeoutMs);
    }

    void forget() { fReceived.clear(); }

private:
    QString fName;
    PosixIo::UniqueFd fSocket;
    bool fBound = false;
    QStringList fReceived;
};

// A stand-in for a desktop's screen saver service on the test's bus: it owns
// org.freedesktop.ScreenSaver and records the inhibitions asked of it.
class StandInScreenSaver : public QDBusVirtualObject
{
public:
    bool registerOn(QDBusConnection bus)
    {
        fBus = bus;
        return bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this) &&
               bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~StandInScreenSaver() override
    {
        fBus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        fBus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.ScreenSaver"))
            return false;
        calls.append(message.member() + QLatin1Char(' ') +
                     QVariant(message.arguments()).toStringList().join(QLatin1Char('|')));
        if (message.member() == QLatin1String("Inhibit"))
            connection.send(message.createReply(QVariant::fromValue(uint(4711))));
        else
            connection.send(message.createReply());
        return true;
    }

    QStringList calls;

private:
    QDBusConnection fBus = QDBusConnection(QString());
};

// Relaunch tools started on this test's bus (a restart that went past the service manager).
int relaunchToolsRunning()
{
    return stationsRunning(AppPaths::libexecDir() + QStringLiteral("/relaunch"));
}

class StationProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        // Each test starts from an empty settings file.
        QFile::remove(AppPaths::settingsFilePath());
    }

    void TearDown() override
    {
        if (fRestartedPid > 0 && ::kill(static_cast<pid_t>(fRestartedPid), SIGTERM) == 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return nameOwnerPid() != fRestartedPid; }, 10000));
        }
        if (fStation.state() != QProcess::NotRunning) {
            fStation.terminate();
            if (!fStation.waitForFinished(10000))
                fStation.kill();
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return !stationOwnsItsName(); }, 5000));
    }

    // program: the station's executable (the build's when empty); its diagnostics go to the test's
    // standard error unless mode says otherwise.
    void startStation(const QStringList &arguments = {}, const QString &program = QString(),
                      QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel)
    {
        fStation.setProcessChannelMode(mode);
        fStation.start(program.isEmpty() ? tool(QStringLiteral("quil-rizudezivi")) : program,
                       arguments);
        ASSERT_TRUE(fStation.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(stationOwnsItsName, 10000)) << "the station did not come up";
    }

    QProcess fStation;
    // A station started by a restart, ended at tear-down.
    qint64 fRestartedPid = 0;
};

} // namespace

TEST_F(StationProcess, StoresAHandOffPostedBySiblingApplication)
{
    startStation();
    EXPECT_TRUE(handOff(QStringLiteral("47_02"), QStringLiteral("/photos/IMG_1.jpg")));
    EXPECT_EQ(readSetting(QStringLiteral("prefNSImagePathKey")),
              QStringLiteral("/photos/IMG_1.jpg"));
}

TEST_F(StationProcess, StoresTheUploadersFolderAfterTheStartUpRequest)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int code = -1;
    run(QStringLiteral("quil-defaults"),
        {QStringLiteral("write"), QStringLiteral("prefAutoSyncWithDuriZoruvodu"),
         QStringLiteral("-bool"), QStringLiteral("true")},
        &code);
    ASSERT_EQ(code, 0);

    QProcess uploader;
    uploader.start(tool(QStringLiteral("quil-notify")),
                   {QStringLiteral("uploader"), QStringLiteral("--folder"), folder.path(),
                    QStringLiteral("--count"), QStringLiteral("1")});
    ASSERT_TRUE(uploader.waitForStarted(5000));
    // The uploader must hear the bus before the station can ask.
    QByteArray uploaderErr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            uploaderErr += uploader.readAllStandardError();
            return uploaderErr.contains("listening");
        },
        10000));

    startStation();
    // The request leaves 5 seconds after launch.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readSetting(QStringLiteral("prefForWebUploadFolder")) == folder.path(); },
        15000));
    EXPECT_EQ(readSetting(QStringLiteral("prefForWebUploadFolderIsValid")), QStringLiteral("1"));
    uploader.waitForFinished(5000);
    if (uploader.state() != QProcess::NotRunning)
        uploader.kill();
}

TEST_F(StationProcess, AFileOnTheCommandLineBecomesTheShownPhoto)
{
    const QString photo = QDir::tempPath() + QStringLiteral("/IMG_first_4.jpg");
    startStation({photo});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readSetting(QStringLiteral("prefNSImagePathKey")) == photo; }, 8000));
    EXPECT_EQ(readSetting(QStringLiteral("prefCustomerIdKey")), QStringLiteral("dummyid"));
}

TEST_F(StationProcess, ASecondStartHandsItsFileToTheRunningStation)
{
    startStation();
    const QString photo = QDir::tempPath() + QStringLiteral("/IMG_second_9.jpg");
    QProcess second;
    second.start(tool(QStringLiteral("quil-rizudezivi")), {photo});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(fStation.state(), QProcess::Running);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readSetting(QStringLiteral("prefNSImagePathKey")) == photo; }, 8000));
    EXPECT_EQ(readSetting(QStringLiteral("prefCustomerIdKey")), QStringLiteral("dummyid"));

    // A second start without a file hands nothing over, leaves the station running and says
    // nothing: a respawn loop around the station must not fill the log.
    QProcess bare;
    bare.start(tool(QStringLiteral("quil-rizudezivi")));
    ASSERT_TRUE(bare.waitForFinished(15000));
    EXPECT_EQ(bare.exitCode(), 0);
    EXPECT_EQ(bare.readAllStandardError(), QByteArray());
    EXPECT_EQ(fStation.state(), QProcess::Running);
    EXPECT_EQ(readSetting(QStringLiteral("prefNSImagePathKey")), photo);
}

TEST_F(StationProcess, SavesItsSettingsWhenTerminated)
{
    startStation();
    fStation.terminate();
    ASSERT_TRUE(fStation.waitForFinished(10000));
    EXPECT_EQ(fStation.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fStation.exitCode(), 0);
    // The version stored at wake-up, moments before the signal, is in the file.
    EXPECT_FALSE(readSetting(QStringLiteral("prefAppVersion")).isEmpty());
}

TEST_F(StationProcess, ARestartLeavesOneStationWithANewProcessOwningTheBusNameAndTheEntryKept)
{
    startStation();
    const qint64 oldPid = fStation.processId();
    ASSERT_EQ(nameOwnerPid(), oldPid);
    // A guest's turn is under way: the photo is handed over.
    ASSERT_TRUE(handOff(QStringLiteral("51_07"), QStringLiteral("/photos/IMG_7.jpg")));

    ASSERT_EQ(::kill(static_cast<pid_t>(oldPid), SIGUSR1), 0);
    ASSERT_TRUE(fStation.waitForFinished(20000)) << "the old station did not end";
    EXPECT_EQ(fStation.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fStation.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            fRestartedPid = nameOwnerPid();
            return fRestartedPid > 0 && fRestartedPid != oldPid;
        },
        20000))
        << "no new station took the bus name";
    EXPECT_EQ(::kill(static_cast<pid_t>(fRestartedPid), 0), 0);
    EXPECT_EQ(stationsRunning(tool(QStringLiteral("quil-rizudezivi"))), 1);

    // The new station has the guest's turn where the old one left it, once its window is set up
    // (it takes the bus name before that).
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return readSetting(QStringLiteral("prefCustomerIdKey")) == QLatin1String("51") &&
                   readSetting(QStringLiteral("prefNSImagePathKey")) ==
                       QLatin1String("/photos/IMG_7.jpg") &&
                   readSetting(QStringLiteral("prefEntryHeldForRestart")).isEmpty();
        },
        10000))
        << "customer " << readSetting(QStringLiteral("prefCustomerIdKey")).toStdString()
        << ", photo " << readSetting(QStringLiteral("prefNSImagePathKey")).toStdString();
}

TEST_F(StationProcess, LaunchesItsCompanionBesideItAndKeepsRunning)
{
    // A copy of the installation, with a companion program that records how it was started.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString libexec = prefix.filePath(QStringLiteral("libexec/quil-rizudezivi"));
    const QString share = prefix.filePath(QStringLiteral("share/quil-rizudezivi"));
    for (const QString &dir : {bin, libexec, share})
        ASSERT_TRUE(QDir().mkpath(dir));
    const QString station = bin + QStringLiteral("/quil-rizudezivi");
    ASSERT_TRUE(QFile::copy(tool(QStringLiteral("quil-rizudezivi")), station));
    ASSERT_TRUE(QFile::copy(AppPaths::libexecDir() + QStringLiteral("/relaunch"),
                            libexec + QStringLiteral("/relaunch")));
    for (const QString &name : QDir(AppPaths::resourcesDir()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(AppPaths::resourcesDir() + QLatin1Char('/') + name,
                                share + QLatin1Char('/') + name));
    const QString record = prefix.filePath(QStringLiteral("record"));
    const QString companion = bin + QStringLiteral("/companion");
    ASSERT_TRUE(TestSupport::writeRecordingProgram(
        companion, record,
        QStringLiteral("echo \"path=$0\"; echo \"args=$#\"; echo \"flags=$QUIL_LAUNCH_FLAGS\"")));
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString &file : {station, libexec + QStringLiteral("/relaunch")})
        ASSERT_TRUE(QFile::setPermissions(file, executable));

    int code = -1;
    run(QStringLiteral("quil-defaults"),
        {QStringLiteral("write"), QStringLiteral("prefAutoLaunchChildProcess1"),
         QStringLiteral("-bool"), QStringLiteral("true")},
        &code);
    ASSERT_EQ(code, 0);
    run(QStringLiteral("quil-defaults"),
        {QStringLiteral("write"), QStringLiteral("prefChildProcess1Name"),
         QStringLiteral("companion")},
        &code);
    ASSERT_EQ(code, 0);

    startStation({}, station, QProcess::SeparateChannels);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 15000))
        << "the companion did not run";
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(record)),
              QStringLiteral("path=%1\nargs=0\nflags=1049344\n").arg(companion));
    // The relaunch tool was given the companion, no process to wait for and the companion's flags.
    const QByteArray errors = fStation.readAllStandardError();
    EXPECT_TRUE(
        errors.contains(QStringLiteral("relaunch: started [%1/relaunch] with [%2] [0] [1049344]")
                            .arg(libexec, companion)
                            .toUtf8()))
        << errors.constData();

    EXPECT_EQ(fStation.state(), QProcess::Running);
    EXPECT_EQ(nameOwnerPid(), fStation.processId());
}

// The capture application (or a stuck script) posts 10,000 hand-offs as fast as the bus takes
// them: the station works through them in order, the last one is the photo on show, and a reply
// of the uploader sent afterwards is still handled (bench/flood-bench.sh measures how soon, and
// the station's memory).
TEST_F(StationProcess, AFloodOfHandOffsEndsWithTheLastOneShownAndTheStationStillAnswering)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        photos << scratch.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 100, 200, 200));
        ASSERT_TRUE(image.save(photos.last(), "JPEG"));
    }
    // The station is set up for guests; the uploader's reply names another folder.
    const QString folder = scratch.filePath(QStringLiteral("ForWebUpload"));
    const QString replied = scratch.filePath(QStringLiteral("Replied"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(replied));
    int code = -1;
    run(QStringLiteral("quil-defaults"),
        {QStringLiteral("write"), QStringLiteral("prefForWebUploadFolder"), folder}, &code);
    ASSERT_EQ(code, 0);
    run(QStringLiteral("quil-defaults"),
        {QStringLiteral("write"), QStringLiteral("prefForWebUploadFolderIsValid"),
         QStringLiteral("-bool"), QStringLiteral("true")},
        &code);
    ASSERT_EQ(code, 0);
    const QString log = scratch.filePath(QStringLiteral("station.log"));
    // Into a file: a pipe nobody reads during the flood would stall the station's diagnostics.
    fStation.setStandardErrorFile(log);
    startStation({}, QString(), QProcess::SeparateChannels);

    constexpr int kHandOffs = 10000;
    DBusNotificationCenter poster(QDBusConnection::sessionBus());
    for (int i = 1; i <= kHandOffs; ++i) {
        ASSERT_TRUE(poster.post(QuilMessages::kEmailerNotification,
                                {{QuilMessages::kSenderApp, QuilMessages::kCaptureApp},
                                 {QuilMessages::kCustomerIdNumber, QStringLiteral("F%1_02").arg(i)},
                                 {QuilMessages::kImageFilePath, photos.at(i % photos.size())}}));
    }
    ASSERT_TRUE(poster.post(QuilMessages::kUploaderNotification,
                            {{QuilMessages::kSenderApp, QuilMessages::kUploaderApp},
                             {QuilMessages::kValue, replied},
                             {QuilMessages::kReplyToAction, QuilMessages::kGetFolderPathAction}}));
    poster.flush();

    // Handled after every hand-off before it; the deadline is generous for a sanitizer build on a
    // busy machine, the benchmark has the real figure.
    const QByteArray replyLine = "Inside MyAppDelegate => handleUploaderDistNotification";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return TestSupport::readFile(log).contains(replyLine); }, 120000))
        << "the uploader's reply was not handled";
    EXPECT_EQ(fStation.state(), QProcess::Running);
    const QByteArray diagnostics = TestSupport::readFile(log);
    EXPECT_EQ(diagnostics.count("Inside MyAppDelegate => handleDistNotification: "
                                "quilEmailerNotification"),
              kHandOffs);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readSetting(QStringLiteral("prefForWebUploadFolder")) == replied; }, 10000));
    EXPECT_EQ(readSetting(QStringLiteral("prefCustomerIdKey")),
              QStringLiteral("F%1").arg(kHandOffs));
    EXPECT_EQ(readSetting(QStringLiteral("prefNSImagePathKey")),
              photos.at(kHandOffs % photos.size()));
}

// A station whose main thread is stuck: its standard error is a pipe that nobody reads (a
// terminal on hold does the same), and once the pipe is full its next diagnostic line waits for
// good, so the event loop never sees the termination signal. The signal ends it all the same.
TEST_F(StationProcess, ATerminationSignalEndsAStationWhoseMainThreadIsBlocked)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString fifo = scratch.filePath(QStringLiteral("stderr"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Open at both ends, so the station's open does not wait for a reader; never read.
    const PosixIo::UniqueFd held(
        ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(held.isValid());
    fStation.setStandardErrorFile(fifo);
    startStation({}, QString(), QProcess::SeparateChannels);
    const qint64 pid = fStation.processId();

    // Hand-offs, each a few diagnostic lines, until the pipe is full and the main thread waits in
    // its write.
    DBusNotificationCenter poster(QDBusConnection::sessionBus());
    int posted = 0;
    const auto blocked = [&] {
        pollfd room = {held.get(), POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0 && writingToStandardError(pid);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (blocked())
                return true;
            for (int i = 0; i < 20; ++i) {
                poster.post(
                    QuilMessages::kEmailerNotification,
                    {{QuilMessages::kSenderApp, QuilMessages::kCaptureApp},
                     {QuilMessages::kCustomerIdNumber, QStringLiteral("B%1_02").arg(++posted)},
                     {QuilMessages::kImageFilePath, QStringLiteral("/photos/IMG_1.jpg")}});
            }
            return false;
        },
        60000))
        << "the station's diagnostics did not fill the pipe after " << posted << " hand-offs";

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_TRUE(fStation.waitForFinished(10000)) << "the blocked station outlived SIGTERM";
    // Ended by the signal itself: the orderly quit could not run.
    EXPECT_EQ(fStation.exitStatus(), QProcess::CrashExit);
}

// The orderly quit itself may hang: with the session bus stopped, giving the bus name back waits
// for an answer that does not come. The signal still ends the station.
TEST_F(StationProcess, ATerminationSignalEndsAStationWhoseQuitHangsOnTheBus)
{
    startStation();
    const QDBusReply<uint> daemon = QDBusConnection::sessionBus().interface()->servicePid(
        QStringLiteral("org.freedesktop.DBus"));
    ASSERT_TRUE(daemon.isValid()) << daemon.error().message().toStdString();
    const auto bus = static_cast<pid_t>(daemon.value());
    ASSERT_EQ(::kill(bus, SIGSTOP), 0);
    // The bus goes on afterwards, whatever happens here.
    const auto resume = qScopeGuard([bus] { ::kill(bus, SIGCONT); });

    ASSERT_EQ(::kill(static_cast<pid_t>(fStation.processId()), SIGTERM), 0);
    EXPECT_TRUE(fStation.waitForFinished(10000)) << "the station outlived SIGTERM";
    EXPECT_EQ(fStation.exitStatus(), QProcess::CrashExit);
}

// Under a service manager a restart ("Restart Station", SIGUSR1) is the manager's: the station
// ends with the status the unit restarts on and starts nothing itself; the station the manager
// starts then has the guest's turn back.
TEST_F(StationProcess, UnderAServiceManagerARestartIsHandedToItAndTheEntryComesBack)
{
    StandInSupervisor supervisor;
    ASSERT_TRUE(supervisor.isValid());
    supervisor.start(fStation);
    ASSERT_TRUE(fStation.waitForStarted(10000));
    ASSERT_TRUE(supervisor.waitFor(QStringLiteral("READY=1"))) << "the station never said so";
    EXPECT_TRUE(stationOwnsItsName()) << "ready before it hears its sibling applications";
    // The watchdog is pinged again and again, not once.
    EXPECT_TRUE(supervisor.waitFor(QStringLiteral("WATCHDOG=1"), 3))
        << supervisor.received().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(handOff(QStringLiteral("51_07"), QStringLiteral("/photos/IMG_7.jpg")));

    ASSERT_EQ(::kill(static_cast<pid_t>(fStation.processId()), SIGUSR1), 0);
    ASSERT_TRUE(fStation.waitForFinished(20000)) << "the station did not end";
    EXPECT_EQ(fStation.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fStation.exitCode(), 75);
    EXPECT_TRUE(supervisor.received().contains(QStringLiteral("STOPPING=1")));
    // Nothing of its own is left to start a station behind the manager's back.
    EXPECT_FALSE(stationOwnsItsName());
    EXPECT_EQ(relaunchToolsRunning(), 0);
    EXPECT_EQ(stationsRunning(tool(QStringLiteral("quil-rizudezivi"))), 0);
    EXPECT_FALSE(readSetting(QStringLiteral("prefEntryHeldForRestart")).isEmpty());

    // The manager starts it again.
    supervisor.forget();
    supervisor.start(fStation);
    ASSERT_TRUE(fStation.waitForStarted(10000));
    ASSERT_TRUE(supervisor.waitFor(QStringLiteral("READY=1")));
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return readSetting(QStringLiteral("prefCustomerIdKey")) == QLatin1String("51") &&
                   readSetting(QStringLiteral("prefNSImagePathKey")) ==
                       QLatin1String("/photos/IMG_7.jpg") &&
                   readSetting(QStringLiteral("prefEntryHeldForRestart")).isEmpty();
        },
        10000))
        << "customer " << readSetting(QStringLiteral("prefCustomerIdKey")).toStdString();
}

// A station started by the service manager while another one runs (started by hand, or by an
// autostart entry as well) hands over its file and stands by, neither ending at once (the manager
// would start it again and again) nor hearing hand-offs; once the other station ends it asks for
// a start of its own.
TEST_F(StationProcess, UnderAServiceManagerASecondStartStandsByUntilTheRunningStationEnds)
{
    startStation();
    const qint64 running = fStation.processId();
    StandInSupervisor supervisor;
    ASSERT_TRUE(supervisor.isValid());
    QProcess second;
    const QString photo = QDir::tempPath() + QStringLiteral("/IMG_standby_3.jpg");
    supervisor.start(second, {photo});
    ASSERT_TRUE(second.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(5000);
        }
    });
    ASSERT_TRUE(supervisor.waitFor(QStringLiteral("READY=1")));
    EXPECT_TRUE(supervisor.received().filter(QStringLiteral("STATUS=Standing by")).size() == 1)
        << supervisor.received().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readSetting(QStringLiteral("prefNSImagePathKey")) == photo; }, 8000));
    EXPECT_EQ(nameOwnerPid(), running);
    EXPECT_EQ(second.state(), QProcess::Running);

    fStation.terminate();
    ASSERT_TRUE(fStation.waitForFinished(10000));
    ASSERT_TRUE(second.waitForFinished(10000)) << "the standing-by station did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 75);
}

// With standard error on the journal (JOURNAL_STREAM naming it) every line of the station is
// "<priority>text": the start-up detail and the trace at the debug level, and no line with a time
// stamp of its own.
TEST_F(StationProcess, WithStandardErrorOnTheJournalEveryLineCarriesItsPriority)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString journal = scratch.filePath(QStringLiteral("journal"));
    {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &st), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    fStation.setProcessEnvironment(environment);
    fStation.setStandardErrorFile(journal, QIODevice::Append);
    startStation({}, QString(), QProcess::SeparateChannels);
    ASSERT_TRUE(handOff(QStringLiteral("52_01"), QStringLiteral("/photos/IMG_missing.jpg")));
    fStation.terminate();
    ASSERT_TRUE(fStation.waitForFinished(10000));

    const QStringList lines = QString::fromUtf8(TestSupport::readFile(journal))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    static const QRegularExpression shape(QStringLiteral("^<[3467]>[^<\\d]"));
    for (const QString &line : lines)
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
    const auto has = [&](const QString &start) {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &line) { return line.startsWith(start); });
    };
    EXPECT_TRUE(has(QStringLiteral("<7>Factory defaults registered: ")));
    EXPECT_TRUE(has(QStringLiteral("<7>Inside MyAppDelegate => awakeFromNib")));
    // The photo that is not there is a warning; the station's quitting is what happens.
    EXPECT_TRUE(has(QStringLiteral("<4>PhotoLoader: [/photos/IMG_missing.jpg] not shown")));
    EXPECT_TRUE(has(QStringLiteral("<6>Termination signal received")));
}

// Where the desktop offers its screen saver interface, the station holds an inhibition while it
// runs and gives it back when it ends.
TEST_F(StationProcess, KeepsTheDesktopsScreenSaverInhibitedWhileItRuns)
{
    StandInScreenSaver screenSaver;
    ASSERT_TRUE(screenSaver.registerOn(QDBusConnection::sessionBus()));
    startStation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screenSaver.calls.isEmpty(); }, 10000))
        << "the station asked for no inhibition";
    ASSERT_EQ(screenSaver.calls.size(), 1);
    EXPECT_TRUE(
        screenSaver.calls.constFirst().startsWith(QStringLiteral("Inhibit Quil-RizudEzivi|")))
        << screenSaver.calls.constFirst().toStdString();

    fStation.terminate();
    ASSERT_TRUE(fStation.waitForFinished(10000));
    EXPECT_EQ(fStation.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenSaver.calls.size() == 2; }, 5000));
    EXPECT_EQ(screenSaver.calls.value(1), QStringLiteral("UnInhibit 4711"));
}
