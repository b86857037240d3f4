// quil-hotfolder as a photographer runs it: a separate process on the session bus, fed by slow
// writers, with this test playing the station (it owns the station's bus name and hears the
// hand-offs).

#include "HotFolderFixtures.h"

#include "logging/AppPaths.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "util/HotFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace HotFolderFixtures;
using namespace QuilMessages;

namespace {

// One notification as the observer in SetUp recorded it. The photo is read and judged inside the
// callback, so a file completed later cannot hide a hand-off that came too early.
struct HandOff
{
    QVariantMap userInfo;
    // Whether the photo was a whole JPEG when the hand-off arrived.
    bool wholeOnArrival = false;
};

// Each test starts the intake as a child process, feeds fFolder and compares what the observer
// gathered in fHandOffs. The bus name is left unregistered by SetUp, so a test decides with
// playTheStation when the station appears.
class HotFolderProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
        fFolder = fDir.filePath(QStringLiteral("Tethered"));
        ASSERT_TRUE(QDir().mkpath(fFolder));
        // Observing begins before any intake can start, so no hand-off goes unrecorded.
        fCenter.addObserver(
            &fKey, {kEmailerNotification}, [this](const QString &, const QVariantMap &info) {
                const QByteArray bytes = readFile(info.value(kImageFilePath).toString());
                fHandOffs.append({info, HotFolder::isCompleteJpeg(bytes)});
            });
    }
    void TearDown() override
    {
        // The child goes first, then the name, so the next test begins with neither an intake nor
        // a station on the bus.
        stopIntake(SIGTERM);
        QDBusConnection::sessionBus().unregisterService(kStationBusName);
    }

    void playTheStation()
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(kStationBusName));
    }

    // Starts quil-hotfolder on the folder and waits until it watches.
    void startIntake()
    {
        // Text from an earlier start would otherwise satisfy the wait for "watching" below at
        // once.
        fStderr.clear();
        fIntake = std::make_unique<QProcess>();
        // The state file lies beside the watched folder, not in it, and has the same path at every
        // start in a test, so a second start finds what the first one remembered.
        fIntake->start(AppPaths::executableDir() + QStringLiteral("/quil-hotfolder"),
                       {QStringLiteral("--folder"), fFolder, QStringLiteral("--state"),
                        fDir.filePath(QStringLiteral("state.json"))});
        ASSERT_TRUE(fIntake->waitForStarted());
        ASSERT_TRUE(waitForStderr("watching")) << fStderr.toStdString();
    }
    void stopIntake(int signal)
    {
        // Null when the test never started an intake or has stopped it already, which lets
        // TearDown call this after any test.
        if (!fIntake)
            return;
        // A process that has ended has process id 0 in QProcess, and kill with 0 would signal this
        // test's own process group.
        if (fIntake->state() != QProcess::NotRunning) {
            ::kill(pid_t(fIntake->processId()), signal);
            EXPECT_TRUE(fIntake->waitForFinished(30000));
        }
        fIntake.reset();
    }
    bool waitForStderr(const char *text)
    {
        // Ends early when the process exits, so a failed start does not use up the 30 seconds. The
        // second look at fStderr then tells the text's arrival from a mere exit.
        return QTest::qWaitFor(
                   [&] {
                       fStderr += fIntake->readAllStandardError();
                       return fStderr.contains(text) || fIntake->state() == QProcess::NotRunning;
                   },
                   30000) &&
               fStderr.contains(text);
    }
    bool waitForHandOffs(qsizetype count)
    {
        // Returns once there are at least count in total, restarts included. Surplus hand-offs are
        // caught by comparing the whole list of names afterwards. qWaitFor runs the event loop
        // meanwhile, which bus messages need to reach the observer.
        return QTest::qWaitFor([&] { return fHandOffs.size() >= count; }, 30000);
    }

    QString path(const QString &name) const { return fFolder + QLatin1Char('/') + name; }

    // Writes a photo in ten chunks over about a second, as a camera's download does: in one
    // opening of the file, or opening it anew for each chunk (a close, with only part of the
    // photo in the file, after each).
    void writeSlowly(const QString &name, const QByteArray &bytes, bool reopenForEachChunk)
    {
        QFile file(path(name));
        // Rounded up, so that no eleventh chunk is left over: 4005 bytes give chunks of 401, nine
        // of them full and a last one of 396.
        const qsizetype chunk = (bytes.size() + 9) / 10;
        if (!reopenForEachChunk) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        for (qsizetype at = 0; at < bytes.size(); at += chunk) {
            if (reopenForEachChunk) {
                // Only the first opening truncates; the later ones must append or they would throw
                // away the chunks before them.
                ASSERT_TRUE(file.open(at == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                              : QIODevice::WriteOnly | QIODevice::Append));
            }
            ASSERT_EQ(file.write(bytes.mid(at, chunk)), qMin(chunk, bytes.size() - at));
            // QFile buffers its writes. Without the flush the chunks could stay in this process
            // and reach the file together at the close.
            ASSERT_TRUE(file.flush());
            if (reopenForEachChunk)
                file.close();
            // Ten waits of 100 ms make up the second, and the event loop runs in them, so a
            // hand-off sent too early is judged while the photo is still partial.
            QTest::qWait(100);
        }
        file.close();
    }

    // Names in order of arrival with repeats kept, so one comparison checks both the order and
    // that nothing came twice.
    QStringList handedNames() const
    {
        QStringList names;
        for (const HandOff &h : fHandOffs)
            names.append(QFileInfo(h.userInfo.value(kImageFilePath).toString()).fileName());
        return names;
    }

    QTemporaryDir fDir;
    QString fFolder;
    DBusNotificationCenter fCenter;
    QObject fKey;
    QList<HandOff> fHandOffs;
    std::unique_ptr<QProcess> fIntake;
    // What the current intake has written to standard error so far. It is gathered because
    // QProcess gives out each byte once, and it is printed when a wait fails.
    QByteArray fStderr;
};

} // namespace

// The three ways of writing differ in what a too eager watch would trip over: pauses in one
// opening, closes on a partial file that may already hold the thumbnail's end marker, and a name
// that becomes a photo's only by the rename.
TEST_F(HotFolderProcess, SlowlyWrittenPhotosAreHandedOverOnceWholeAndInOrderAcrossARestart)
{
    playTheStation();
    startIntake();
    writeSlowly(QStringLiteral("shot1.jpg"), jpegPhoto(Qt::red, {320, 240}), false);
    writeSlowly(QStringLiteral("shot2.jpg"), withExifThumbnail(jpegPhoto(Qt::green, {320, 240})),
                true);
    // Downloaded under a partial name and renamed when done.
    writeSlowly(QStringLiteral("shot3.jpg.part"), jpegPhoto(Qt::blue, {320, 240}), true);
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("shot3.jpg.part")), path("shot3.jpg")));
    // All three must be recorded before the kill. If their state were lost with the process, the
    // restart would show it as repeated names or reused numbers.
    ASSERT_TRUE(waitForHandOffs(3)) << fStderr.toStdString();

    // Killed without a chance to tidy up; a photo comes while it is away, another after.
    stopIntake(SIGKILL);
    // Nobody watches at this moment, so the start itself has to find this photo, and hand it over
    // before shot5.
    ASSERT_TRUE(writeFile(path(QStringLiteral("shot4.jpg")), jpegPhoto(Qt::cyan)));
    startIntake();
    writeSlowly(QStringLiteral("shot5.jpg"), jpegPhoto(Qt::magenta, {320, 240}), true);
    ASSERT_TRUE(waitForHandOffs(5)) << fStderr.toStdString();

    EXPECT_EQ(handedNames(), (QStringList{QStringLiteral("shot1.jpg"), QStringLiteral("shot2.jpg"),
                                          QStringLiteral("shot3.jpg"), QStringLiteral("shot4.jpg"),
                                          QStringLiteral("shot5.jpg")}));
    // Eight digits, then a five-digit running number, which is captured.
    const QRegularExpression idPattern(QStringLiteral("^hf-\\d{8}-(\\d{5})$"));
    for (qsizetype i = 0; i < fHandOffs.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap &info = fHandOffs.at(i).userInfo;
        EXPECT_TRUE(fHandOffs.at(i).wholeOnArrival);
        EXPECT_EQ(info.value(kSenderApp).toString(), kCaptureApp);
        EXPECT_EQ(QFileInfo(info.value(kImageFilePath).toString()).path(), fFolder);
        const QRegularExpressionMatch id =
            idPattern.match(info.value(kCustomerIdNumber).toString());
        ASSERT_TRUE(id.hasMatch()) << info.value(kCustomerIdNumber).toString().toStdString();
        // The number goes on across the restart: for shot4 i is 3 and the captured "00004" reads
        // as 4, where a counter begun anew would give 1.
        EXPECT_EQ(id.captured(1).toInt(), i + 1);
    }
}

TEST_F(HotFolderProcess, PhotosWaitUntilTheStationIsOnTheBus)
{
    startIntake();
    ASSERT_TRUE(writeFile(path(QStringLiteral("early.jpg")), jpegPhoto(Qt::darkRed)));
    // This line shows that the photo was found and judged whole, so the empty list after it means
    // held back, not merely unseen yet.
    ASSERT_TRUE(waitForStderr("early.jpg is whole and waits")) << fStderr.toStdString();
    EXPECT_TRUE(fHandOffs.isEmpty());

    // The name appearing on the bus is the only thing that changes here; no file event comes to
    // prompt the hand-off.
    playTheStation();
    ASSERT_TRUE(waitForHandOffs(1)) << fStderr.toStdString();
    EXPECT_EQ(handedNames(), QStringList{QStringLiteral("early.jpg")});
}

// Status 2 stands for a command line that cannot be used, 1 for a folder or state file that
// cannot, and 0 for a request fulfilled.
TEST_F(HotFolderProcess, ItsCommandLineSaysWhatWentWrongByItsExitStatus)
{
    // An opening brace alone is unfinished JSON, so reading it as state has to fail.
    ASSERT_TRUE(writeFile(fDir.filePath(QStringLiteral("damaged.json")), "{"));
    const QString tool = AppPaths::executableDir() + QStringLiteral("/quil-hotfolder");
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        const char *output;
    };
    const Case cases[] = {
        {"version", {QStringLiteral("--version")}, 0, "quil-hotfolder 1."},
        {"help", {QStringLiteral("--help")}, 0, "--give-up-after SECONDS"},
        {"no folder", {}, 2, "--folder DIR is needed"},
        {"unknown option",
         {QStringLiteral("--folder"), fFolder, QStringLiteral("--fast"), "1"},
         2,
         "unknown option --fast"},
        {"no time to give up in",
         {QStringLiteral("--folder"), fFolder, QStringLiteral("--give-up-after"), "0"},
         2,
         "--give-up-after needs"},
        {"not a folder",
         {QStringLiteral("--folder"), fDir.filePath(QStringLiteral("nowhere"))},
         1,
         "is not a folder"},
        {"a state file it cannot read",
         {QStringLiteral("--folder"), fFolder, QStringLiteral("--state"),
          fDir.filePath(QStringLiteral("damaged.json"))},
         1,
         "move it away"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.start(tool, c.arguments);
        // Each of these runs must end by itself; one that began to watch instead would run into
        // the time limit.
        ASSERT_TRUE(process.waitForFinished(30000));
        // Both streams are joined because a case does not say on which of them its text appears.
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), c.exitCode) << output.toStdString();
        EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
    }
    // The refusal must not overwrite the file, since the user is told to move it away.
    EXPECT_EQ(readFile(fDir.filePath(QStringLiteral("damaged.json"))), QByteArray("{"));

    // A watch that runs ends at SIGTERM with status 0.
    startIntake();
    ::kill(pid_t(fIntake->processId()), SIGTERM);
    // Waits here rather than through stopIntake, which drops the QProcess and with it the exit
    // status. TearDown later finds the process ended and sends no signal.
    ASSERT_TRUE(fIntake->waitForFinished(30000));
    // A process that the signal itself killed would be reported as CrashExit, so this shows that
    // SIGTERM was handled.
    EXPECT_EQ(fIntake->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fIntake->exitCode(), 0);
}
