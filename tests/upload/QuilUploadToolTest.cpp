// quil-upload as an operator runs it: it sends a package with the guest data embedded in it to
// the server of the station's settings, prints the answer as a property list and says by its exit
// status whether the server answered ok. The password shows in none of its output.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "UploadServer.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/PropertyListFile.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"

namespace {

const QByteArray kPassword = "58k204";

using ToolRun = TestSupport::ProgramRun;

ToolRun runTool(const QStringList &arguments, const QString &tool = QStringLiteral("quil-upload"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
    return TestSupport::runProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + tool,
                                   arguments, environment, 120'000);
}

class QuilUploadToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/quil-upload")));
        const QVariantMap guest{
            {KVNorvaleInfo, QVariantMap{{QStringLiteral("emails"),
                                         QVariantList{QStringLiteral("guest@example.org")}},
                                        {sPrefCustomerIdKey, QStringLiteral("47_02")}}}};
        fPackageBytes = RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(
            guest, TestSupport::smallJpeg());
        ASSERT_FALSE(fPackageBytes.isEmpty());
        fPackage = fDir.filePath(QStringLiteral("47_02_101010.jpg"));
        ASSERT_TRUE(TestSupport::writeFile(fPackage, fPackageBytes));
        fPlain = fDir.filePath(QStringLiteral("plain.jpg"));
        ASSERT_TRUE(TestSupport::writeFile(fPlain, TestSupport::smallJpeg()));
    }

    void TearDown() override { QFile::remove(AppPaths::settingsFilePath()); }

    static void writeSettings(const QString &host)
    {
        QVariantMap settings{{sPrefUploadUserName, QStringLiteral("stationu")},
                             {sPrefUploadPassword, QString::fromLatin1(kPassword)},
                             {sPrefUploadEvent, QStringLiteral("galaevent")},
                             {sPrefUploadClientId, QStringLiteral("104233")}};
        if (!host.isNull()) {
            settings.insert(sPrefUploadServerHost, host);
        }
        QDir().mkpath(QFileInfo(AppPaths::settingsFilePath()).path());
        QString error;
        ASSERT_TRUE(PropertyListFile::write(settings, AppPaths::settingsFilePath(), &error))
            << error.toStdString();
        QFile::setPermissions(AppPaths::settingsFilePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    QTemporaryDir fDir;
    QByteArray fPackageBytes;
    QString fPackage;
    QString fPlain;
};

TEST_F(QuilUploadToolTest, SendsThePackageAndPrintsTheAnswer)
{
    const struct
    {
        const char *name;
        UploadServer::Answer answer;
        int exitCode;
        const char *printed; // a key of the printed dictionary
    } cases[] = {
        {"ok",
         {"answer", 200, "<response><status>ok</status><message>Got it</message></response>"},
         0,
         "message"},
        {"status in other case",
         {"answer", 200, "<response><status>OK</status></response>"},
         0,
         "status"},
        {"error",
         {"answer", 200, "<response><status>error</status><message>No</message></response>"},
         1,
         "message"},
        {"no status", {"answer", 200, "<response><message>Hm</message></response>"}, 1, "message"},
        {"html", {"answer", 503, "<html><body>down</body></html>", "text/html"}, 1, "NSError"},
        {"closed", {"close"}, 1, "NSError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UploadServer server(c.answer);
        writeSettings(server.hostAndPort());
        const ToolRun run = runTool({fPackage});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        const QVariantMap printed = PropertyList::fromXml(run.out).toMap();
        EXPECT_TRUE(printed.contains(QString::fromLatin1(c.printed))) << run.out.toStdString();
        const QByteArray body = server.recordedRequest();
        EXPECT_TRUE(
            body.contains("filename=\"47_02_101010.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                          fPackageBytes + "\r\n--0xQxUnIoJnExOvX--\r\n"));
        EXPECT_FALSE(run.err.contains(kPassword)) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(kPassword)) << run.out.toStdString();
    }
}

// A package quil-package makes is one quil-upload sends, whichever way its addresses are given:
// the uploader needs the "emails" list.
TEST_F(QuilUploadToolTest, SendsEveryPackageQuilPackageMakes)
{
    UploadServer server({"answer", 200, "<response><status>ok</status></response>"});
    writeSettings(server.hostAndPort());
    const struct
    {
        const char *name;
        QStringList options;
        QVariantList embedded; // the package's "emails" list
    } cases[] = {
        {"--email", {"--email", "guest@example.org"}, {QStringLiteral("guest@example.org")}},
        {"--emails", {"--emails", "a@b.ch,c@d.ch"}, {QStringLiteral("a@b.ch,c@d.ch")}},
        {"both: the list goes",
         {"--email", "z@y.ch", "--emails", "a@b.ch"},
         {QStringLiteral("a@b.ch")}},
        {"no address, a mobile number alone", {"--mobile", "5551234567"}, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = fDir.filePath(QStringLiteral("ForWeb%1").arg(n++));
        const ToolRun made =
            runTool(QStringList{QStringLiteral("make"), QStringLiteral("--folder"), folder,
                                QStringLiteral("--customer-id"), QStringLiteral("47")} +
                        c.options + QStringList{fPlain},
                    QStringLiteral("quil-package"));
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QString package = QString::fromLocal8Bit(made.out).trimmed();
        EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
                      .toMap()
                      .value(KVNorvaleInfo)
                      .toMap()
                      .value(QStringLiteral("emails")),
                  QVariant(c.embedded));

        const ToolRun sent = runTool({package});
        EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
        EXPECT_TRUE(server.recordedRequest().contains(
            "filename=\"" + QFileInfo(package).fileName().toUtf8() + "\"\r\n"));
    }
}

TEST_F(QuilUploadToolTest, RefusesBadUsageAndPackagesItCannotSend)
{
    UploadServer server({"answer", 200, "<response><status>ok</status></response>"});
    const struct
    {
        const char *name;
        QStringList arguments;
        QString host; // null: none set
        int exitCode;
    } cases[] = {
        {"no argument", {}, server.hostAndPort(), 2},
        {"two packages", {fPackage, fPackage}, server.hostAndPort(), 2},
        {"an option", {QStringLiteral("--bogus")}, server.hostAndPort(), 2},
        {"no such file", {fDir.filePath(QStringLiteral("gone.jpg"))}, server.hostAndPort(), 1},
        {"no guest data", {fPlain}, server.hostAndPort(), 1},
        {"no host set", {fPackage}, QString(), 1},
        {"a host with a path", {fPackage}, server.hostAndPort() + QStringLiteral("/x"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.host);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_FALSE(run.err.contains(kPassword)) << run.err.toStdString();
    }
    EXPECT_FALSE(server.hasRecordedRequest());
}

} // namespace
