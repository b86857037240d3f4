// The station as a process on a private session bus, driven by the tools the integrators use.

#include "common/TestSupport.h"
#include "logging/AppPaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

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

bool stationOwnsItsName()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("quil.RizudEzivi")).value();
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
        if (fStation.state() != QProcess::NotRunning) {
            fStation.terminate();
            if (!fStation.waitForFinished(10000))
                fStation.kill();
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return !stationOwnsItsName(); }, 5000));
    }

    void startStation(const QStringList &arguments = {})
    {
        fStation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fStation.start(tool(QStringLiteral("quil-rizudezivi")), arguments);
        ASSERT_TRUE(fStation.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(stationOwnsItsName, 10000)) << "the station did not come up";
    }

    QProcess fStation;
};

} // namespace

TEST_F(StationProcess, StoresAHandOffPostedBySiblingApplication)
{
    startStation();
    int code = -1;
    run(QStringLiteral("quil-notify"),
        {QStringLiteral("post"), QStringLiteral("quilEmailerNotification"),
         QStringLiteral(R"({"senderApp": "QUIL-X Share.app", "customerIDNumber": "47_02", )"
                        R"("imageFilePath": "/photos/IMG_1.jpg"})")},
        &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return readSetting(QStringLiteral("prefCustomerIdKey")) == QLatin1String("47"); },
        8000));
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

    // A second start without a file hands nothing over and leaves the station running.
    QProcess bare;
    bare.start(tool(QStringLiteral("quil-rizudezivi")));
    ASSERT_TRUE(bare.waitForFinished(15000));
    EXPECT_EQ(bare.exitCode(), 0);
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
