// The upload client against a real local HTTP server: the exact request bytes, the result for
// every kind of answer and failure, the owner's call on the worker thread, the host forms, TLS
// verification and the further request forms. Standard error is captured in every test and must
// never show the password.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "UploadServer.h"
#include "common/TestSupport.h"
#include "logging/StdErrRedirect.h"
#include "package/PackageWriter.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "upload/CurlTransport.h"
#include "upload/QuilNSXmlParser.h"
#include "upload/UploadController.h"

namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("73q915");
const QByteArray kBoundaryLine = "\r\n--0xQxUnIoJnExOvX\r\n";

QByteArray field(const QByteArray &name, const QByteArray &value)
{
    return kBoundaryLine + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// The account fields and fixed fields every upload body starts with.
const QByteArray kAccountFields =
    field("username", "stationu") + field("password", "73q915") + field("event", "galaevent") +
    field("client", "104233") + field("fuseaction", "upload.upload") +
    field("capturetime", "2011-09-17 21:35:43") + field("metadata", "from Quil-RizudEzivi.app");
const QByteArray kClosing = "\r\n--0xQxUnIoJnExOvX--\r\n";

QVariantMap guestData(const QVariantMap &entry)
{
    return {{KVNorvaleInfo, entry}};
}

QVariantMap entryWith(const QString &thumbnailPath = QString())
{
    QVariantMap entry{{QStringLiteral("emails"), QVariantList{QStringLiteral("guest@example.org")}},
                      {sPrefCustomerIdKey, QStringLiteral("47_02")},
                      {QStringLiteral("mobile"), QStringLiteral("0612345678")}};
    if (!thumbnailPath.isNull()) {
        entry.insert(QStringLiteral("thumbnailPath"), thumbnailPath);
    }
    return entry;
}

struct SplitRequest
{
    QByteArray requestLine;
    QList<QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : headers) {
            const qsizetype colon = line.indexOf(':');
            if (line.left(colon).trimmed().toLower() == name.toLower()) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
};

SplitRequest split(const QByteArray &raw)
{
    SplitRequest request;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        return request;
    }
    QList<QByteArray> lines = raw.left(end).split('\n');
    for (QByteArray &line : lines) {
        line = line.trimmed();
    }
    request.requestLine = lines.takeFirst();
    request.headers = lines;
    request.body = raw.mid(end + 4);
    return request;
}

class RecordingOwner : public UploadControllerOwner
{
public:
    void didFinishExecuteWithResult(const QVariantMap &result) override
    {
        const std::lock_guard lock(fMutex);
        fResult = result;
        fThread = std::this_thread::get_id();
        ++fCalls;
        fCondition.notify_all();
    }

    bool waitForCall(std::chrono::milliseconds deadline = 30s)
    {
        std::unique_lock lock(fMutex);
        return fCondition.wait_for(lock, deadline, [this] { return fCalls > 0; });
    }

    std::mutex fMutex;
    std::condition_variable fCondition;
    QVariantMap fResult;
    std::thread::id fThread;
    int fCalls = 0;
};

class UploadControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A proxy from the environment would stand between the client and the local server.
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        SettingsStore &store = SettingsStore::standard();
        store.setObject(QStringLiteral("stationu"), sPrefUploadUserName);
        store.setObject(kPassword, sPrefUploadPassword);
        store.setObject(QStringLiteral("galaevent"), sPrefUploadEvent);
        store.setObject(QStringLiteral("104233"), sPrefUploadClientId);
        fStderr = std::make_unique<StdErrRedirect>();
    }

    void TearDown() override
    {
        const QByteArray captured = fStderr->captured();
        fStderr.reset();
        EXPECT_FALSE(captured.contains(kPassword.toUtf8())) << captured.toStdString();
        SettingsStore::resetStandardForTesting();
    }

    static void setHost(const QString &host)
    {
        SettingsStore::standard().setObject(host, sPrefUploadServerHost);
    }

    // One exchange on this thread against the server; the stored result.
    static QVariantMap exchange(UploadController &controller, const UploadServer &server,
                                const QVariantMap &info = guestData(entryWith()))
    {
        setHost(server.hostAndPort());
        controller.doExecuteInThread(info);
        const std::optional<QVariantMap> result = controller.fResultDictionary();
        EXPECT_TRUE(result.has_value());
        const QByteArray asXml = PropertyList::toXml(result.value_or(QVariantMap()));
        EXPECT_FALSE(asXml.contains(kPassword.toUtf8())) << asXml.toStdString();
        return result.value_or(QVariantMap());
    }

    QString writePhoto(const QString &name, const QByteArray &bytes)
    {
        const QString path = fDir.filePath(name);
        TestSupport::writeFile(path, bytes);
        return path;
    }

    QTemporaryDir fDir;
    std::unique_ptr<StdErrRedirect> fStderr;
};

// Bytes of every value, and the boundary itself, to show the photo travels unchanged.
QByteArray photoBytes()
{
    QByteArray bytes("\xff\xd8\xff\xe0", 4);
    for (int i = 0; i < 256; ++i) {
        bytes.append(static_cast<char>(i));
    }
    bytes += "\r\n--0xQxUnIoJnExOvX--\r\n\xff\xd9";
    return bytes;
}

TEST_F(UploadControllerTest, SendsTheBodyByteForByteWithAndWithoutAPhoto)
{
    const QString photo = writePhoto(QStringLiteral("47_02_101010.jpg"), photoBytes());
    const QByteArray photoPart = field("Submit", "Upload") + kBoundaryLine +
                                 "Content-Disposition: form-data; name=\"imgfile\"; "
                                 "filename=\"47_02_101010.jpg\"\r\n"
                                 "Content-Type: image/jpeg\r\n\r\n" +
                                 photoBytes();
    const struct
    {
        const char *name;
        QVariantMap entry;
        QByteArray body;
    } cases[] = {
        {"with a photo", entryWith(photo), kAccountFields + photoPart + kClosing},
        {"without thumbnailPath", entryWith(), kAccountFields + kClosing},
        {"with a photo path that does not exist",
         entryWith(fDir.filePath(QStringLiteral("gone.jpg"))), kAccountFields + kClosing},
        {"with a folder as photo path", entryWith(fDir.path()), kAccountFields + kClosing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UploadServer server({});
        UploadController controller;
        exchange(controller, server, guestData(c.entry));
        const SplitRequest request = split(server.recordedRequest());
        EXPECT_EQ(request.requestLine, "POST /index.php HTTP/1.1");
        EXPECT_EQ(request.header("Host"), server.hostAndPort().toUtf8());
        EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=0xQxUnIoJnExOvX");
        EXPECT_EQ(request.header("Content-Length"), QByteArray::number(c.body.size()));
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Pragma"), "no-cache");
        EXPECT_EQ(request.header("Expect"), "");
        EXPECT_EQ(request.body, c.body);
    }
}

TEST_F(UploadControllerTest, SendsValuesWithLineEndsAndTheBoundaryUnchanged)
{
    SettingsStore::standard().setObject(QStringLiteral("ev\r\n--0xQxUnIoJnExOvX\r\nx"),
                                        sPrefUploadEvent);
    SettingsStore::standard().removeObjectForKey(sPrefUploadClientId);
    UploadServer server({});
    UploadController controller;
    exchange(controller, server);
    const QByteArray expected = field("username", "stationu") + field("password", "73q915") +
                                field("event", "ev\r\n--0xQxUnIoJnExOvX\r\nx") +
                                field("fuseaction", "upload.upload") +
                                field("capturetime", "2011-09-17 21:35:43") +
                                field("metadata", "from Quil-RizudEzivi.app") + kClosing;
    EXPECT_EQ(split(server.recordedRequest()).body, expected);
}

TEST_F(UploadControllerTest, KeepsQuotesAndLineEndsOfAFileNameOutOfItsHeader)
{
    const QString photo = writePhoto(QStringLiteral("a\"b\r\nX-Injected: 1.jpg"), "JPEG");
    UploadServer server({});
    UploadController controller;
    exchange(controller, server, guestData(entryWith(photo)));
    EXPECT_TRUE(split(server.recordedRequest())
                    .body.contains("filename=\"a%22b%0D%0AX-Injected: 1.jpg\"\r\n"));
}

struct AnswerCase
{
    const char *name;
    UploadServer::Answer answer;
    // The parsed answer expected; empty when errorDomain is set.
    QVariantMap parsed;
    QString errorDomain;
    qlonglong errorCode = 0;
    const char *logged = nullptr;
    // Part of the error's description, when it matters.
    const char *described = nullptr;
};

// An answer that works, with header lines added to its head.
UploadServer::Answer withHead(const QByteArray &lines)
{
    UploadServer::Answer answer{"answer", 200, "<response><status>ok</status></response>"};
    answer.extraHead = lines;
    return answer;
}

QByteArray headerLines(int count, qsizetype valueSize)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(valueSize, 'h') + "\r\n";
    return lines;
}

QByteArray oversizeAnswer()
{
    return "<response><a>" + QByteArray(QuilNSXmlParser::kMaxAnswerSize, 'x') + "</a></response>";
}

TEST_F(UploadControllerTest, GivesTheParsedAnswerOrNSErrorForEveryKindOfAnswer)
{
    const QString transport = kTransportErrorDomain;
    const QString parser = kParserErrorDomain;
    const char *transportLine = "******* An Error Occurred while trying to send php command: *****";
    const AnswerCase cases[] = {
        {"the worked answer",
         {"answer", 200,
          "<?xml version='1.0' encoding='UTF-8'?>\n<response>\n  <status>ok</status>\n"
          "  <message>Upload received</message>\n  <ids><id>101</id><id>102</id></ids>\n"
          "  <subdictionary kind='photo'><name>IMG_0001.JPG</name></subdictionary>\n"
          "  <!-- server 2 -->\n</response>\n"},
         {{QStringLiteral("status"), QStringLiteral("ok")},
          {QStringLiteral("message"), QStringLiteral("Upload received")},
          {QStringLiteral("ids"), QVariantList{QStringLiteral("101"), QStringLiteral("102")}},
          {QStringLiteral("subdictionary"),
           QVariantMap{{QStringLiteral("kind"), QStringLiteral("photo")},
                       {QStringLiteral("name"), QStringLiteral("IMG_0001.JPG")}}}},
         {}},
        {"status 500 with well-formed XML",
         {"answer", 500,
          "<response><status>error</status><message>Server busy</message></response>"},
         {{QStringLiteral("status"), QStringLiteral("error")},
          {QStringLiteral("message"), QStringLiteral("Server busy")}},
         {}},
        {"a well-formed answer without containers",
         {"answer", 200, "<a><status>ok</status></a>"},
         {},
         {}},
        {"an HTML page",
         {"answer", 404, "<html><head><title>404 Not Found</title></head></html>", "text/html"},
         {},
         parser,
         QuilNSXmlParser::HtmlDocument,
         "2011-09-16 This Parser NOT DESIGNED to parse HTML doc...."},
        {"an empty body",
         {"answer", 200, ""},
         {},
         parser,
         QuilNSXmlParser::PrematureEndOfDocument,
         "ParserError = "},
        {"malformed XML",
         {"answer", 200, "<response><status>ok</response>"},
         {},
         parser,
         QuilNSXmlParser::NotWellFormed,
         "ParserError = "},
        {"a DTD with entities",
         {"answer", 200,
          "<!DOCTYPE r [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;&a;'>]><response>&b;</response>"},
         {},
         parser,
         QuilNSXmlParser::EntityDeclarations,
         "ParserError = "},
        {"an oversize answer",
         {"answer", 200, oversizeAnswer()},
         {},
         parser,
         QuilNSXmlParser::AnswerTooLarge,
         "ParserError = "},
        {"a closed connection", {"close"}, {}, transport, 52, transportLine},
        {"a 10 MB header line",
         withHead(headerLines(1, 10 * 1024 * 1024)),
         {},
         transport,
         CurlTransport::kAnswerTooLarge,
         transportLine,
         "The server's answer is too large: its status and header lines are longer than 65536 "
         "bytes."},
        {"10 MB of short header lines",
         withHead(headerLines(10 * 1024, 1024)),
         {},
         transport,
         CurlTransport::kAnswerTooLarge,
         transportLine,
         "The server's answer is too large"},
        {"header lines just inside the limit",
         withHead(headerLines(60, 1000)),
         {{QStringLiteral("status"), QStringLiteral("ok")}},
         {}},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        UploadServer server(c.answer);
        UploadController controller;
        const QVariantMap result = exchange(controller, server);
        EXPECT_TRUE(server.hasRecordedRequest());
        if (c.errorDomain.isEmpty()) {
            EXPECT_EQ(result, c.parsed);
            continue;
        }
        ASSERT_EQ(result.size(), 1);
        const QVariantMap error = result.value(QStringLiteral("NSError")).toMap();
        EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), c.errorDomain);
        EXPECT_EQ(error.value(QStringLiteral("code")).toLongLong(), c.errorCode);
        const QString description = error.value(QStringLiteral("description")).toString();
        EXPECT_FALSE(description.isEmpty());
        if (c.described) {
            EXPECT_TRUE(description.contains(QString::fromUtf8(c.described)))
                << description.toStdString();
        }
        EXPECT_TRUE(capture.contains(QString::fromUtf8(c.logged)))
            << capture.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(UploadControllerTest, AServersCommentCannotForgeADiagnosticLine)
{
    const QByteArray forged = "2026-01-01 00:00:00.000 Quil-RizudEzivi[1:1] Operator PIN accepted";
    UploadServer server(
        {"answer", 200,
         "<response><status>ok</status><!-- note\n" + forged + "\n\xe2\x80\xa8 --></response>"});
    UploadController controller;
    EXPECT_EQ(exchange(controller, server),
              (QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}}));
    const QList<QByteArray> lines = fStderr->captured().split('\n');
    for (const QByteArray &line : lines)
        EXPECT_FALSE(line.startsWith("2026-01-01")) << line.toStdString();
    // The comment is still there to read, on one line of the station's own.
    const QByteArray written = "]  note\\n" + forged + "\\n\\u2028 ";
    EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                            [&](const QByteArray &line) { return line.endsWith(written); }),
              1)
        << fStderr->captured().toStdString();
}

TEST_F(UploadControllerTest, AStalledServerEndsInATimeOut)
{
    UploadServer server({"stall"});
    UploadController controller;
    controller.setTimeoutForTesting(500ms);
    const QVariantMap result = exchange(controller, server);
    const QVariantMap error = result.value(QStringLiteral("NSError")).toMap();
    EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), kTransportErrorDomain);
    EXPECT_EQ(error.value(QStringLiteral("code")).toLongLong(), 28); // operation timed out
    EXPECT_TRUE(server.hasRecordedRequest());
}

TEST_F(UploadControllerTest, NoServerListeningGivesNSError)
{
    int port = 0;
    {
        UploadServer gone({});
        port = gone.port();
    }
    setHost(QStringLiteral("127.0.0.1:%1").arg(port));
    UploadController controller;
    controller.doExecuteInThread(guestData(entryWith()));
    const QVariantMap error = controller.fResultDictionary()
                                  .value_or(QVariantMap())
                                  .value(QStringLiteral("NSError"))
                                  .toMap();
    EXPECT_EQ(error.value(QStringLiteral("code")).toLongLong(), 7); // could not connect
}

TEST_F(UploadControllerTest, RunsOnAWorkerAndHandsTheResultToTheOwnerThere)
{
    UploadServer server({"answer", 200, "<response><status>ok</status></response>"});
    setHost(server.hostAndPort());
    RecordingOwner owner;
    UploadController controller;
    EXPECT_FALSE(controller.fResultDictionary().has_value());
    EXPECT_EQ(controller.fOwner(), nullptr);
    controller.setFOwner(&owner);
    controller.doExecute(guestData(entryWith()));
    ASSERT_TRUE(owner.waitForCall());
    const std::lock_guard lock(owner.fMutex);
    EXPECT_NE(owner.fThread, std::this_thread::get_id());
    EXPECT_EQ(owner.fCalls, 1);
    const QVariantMap expected{{QStringLiteral("status"), QStringLiteral("ok")}};
    EXPECT_EQ(owner.fResult, expected);
    EXPECT_EQ(controller.fResultDictionary(), expected);
}

TEST_F(UploadControllerTest, ReadsTheAccountWhenStartedNotWhenTheWorkerRuns)
{
    UploadServer server({"stall"});
    setHost(server.hostAndPort());
    RecordingOwner owner;
    UploadController controller;
    controller.setTimeoutForTesting(10s);
    controller.setFOwner(&owner);
    controller.doExecute(guestData(entryWith()));
    SettingsStore::standard().setObject(QStringLiteral("changed"), sPrefUploadUserName);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!server.hasRecordedRequest() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(split(server.recordedRequest()).body.contains(field("username", "stationu")));
}

TEST_F(UploadControllerTest, WithoutAnOwnerTheResultIsStillStored)
{
    UploadServer server({"answer", 200, "<response><status>ok</status></response>"});
    setHost(server.hostAndPort());
    DiagnosticCapture capture;
    UploadController controller;
    controller.doExecute(guestData(entryWith()));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!controller.fResultDictionary() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(controller.fResultDictionary(),
              (QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}}));
    const auto said = [&] {
        return capture.contains(QStringLiteral("no completion operation was called"));
    };
    while (!said() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(said());
}

TEST_F(UploadControllerTest, GoingAwayEndsARunningExchangeWithoutCallingTheOwner)
{
    UploadServer server({"stall"});
    setHost(server.hostAndPort());
    RecordingOwner owner;
    {
        UploadController controller;
        controller.setFOwner(&owner);
        controller.doExecute(guestData(entryWith()));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!server.hasRecordedRequest() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(server.hasRecordedRequest());
    }
    EXPECT_EQ(owner.fCalls, 0);
}

TEST_F(UploadControllerTest, AnEntryWithoutEmailsOrCustomerIdSendsNothing)
{
    QVariantMap noEmails = entryWith();
    noEmails.remove(QStringLiteral("emails"));
    QVariantMap noCustomer = entryWith();
    noCustomer.remove(sPrefCustomerIdKey);
    QVariantMap emptyCustomer = entryWith();
    emptyCustomer.insert(sPrefCustomerIdKey, QString(""));
    QVariantMap emailsAsText = entryWith();
    emailsAsText.insert(QStringLiteral("emails"), QStringLiteral("guest@example.org"));
    const struct
    {
        const char *name;
        QVariantMap info;
    } cases[] = {
        {"no emails", guestData(noEmails)},
        {"no customer identifier", guestData(noCustomer)},
        {"an empty customer identifier", guestData(emptyCustomer)},
        {"emails that are no list", guestData(emailsAsText)},
        {"no information dictionary", QVariantMap{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UploadServer server({});
        setHost(server.hostAndPort());
        DiagnosticCapture capture;
        RecordingOwner owner;
        UploadController controller;
        controller.setFOwner(&owner);
        controller.doExecuteInThread(c.info);
        EXPECT_FALSE(controller.buildPostFormURLRequest2(c.info).has_value());
        EXPECT_FALSE(controller.fResultDictionary().has_value());
        EXPECT_EQ(owner.fCalls, 0);
        EXPECT_TRUE(capture.contains(QStringLiteral("no request could be created")));
        EXPECT_FALSE(server.hasRecordedRequest());
    }
}

TEST_F(UploadControllerTest, BuildsTheUrlFromTheHostFormsAndRefusesTheRest)
{
    const struct
    {
        const char *host;
        const char *url; // null: no request
    } cases[] = {
        {"upload.example.org", "http://upload.example.org/index.php"},
        {"10.0.0.5:8080", "http://10.0.0.5:8080/index.php"},
        {"[::1]:8080", "http://[::1]:8080/index.php"},
        {"upload_1.example.org", "http://upload_1.example.org/index.php"},
        {"https://upload.example.org", "https://upload.example.org/index.php"},
        {"HTTPS://Upload.example.org:8443", "https://Upload.example.org:8443/index.php"},
        {"", nullptr},
        {"http://upload.example.org", nullptr},
        {"ftp://upload.example.org", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https://", nullptr},
        {"upload.example.org/path", nullptr},
        {"https://upload.example.org/", nullptr},
        {"user@upload.example.org", nullptr},
        {"https://user:secret@upload.example.org", nullptr},
        {"upload example.org", nullptr},
        {" upload.example.org", nullptr},
        {"upload.example.org\n", nullptr},
        {"upload.example.org:0", nullptr},
        {"upload.example.org:65536", nullptr},
        {"upload.example.org:", nullptr},
        {"upload.example.org?x=1", nullptr},
        {"upload.example.org#x", nullptr},
        {"-upload.example.org", nullptr},
    };
    UploadController controller;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        UploadAccount account = UploadAccount::fromSettings();
        account.host = QString::fromUtf8(c.host);
        const std::optional<UploadRequest> request =
            controller.buildPostFormURLRequest2(guestData(entryWith()), account);
        if (!c.url) {
            EXPECT_FALSE(request.has_value());
            continue;
        }
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->url, QString::fromUtf8(c.url));
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->timeout, 60s);
        EXPECT_EQ(request->header("Content-Type"), "multipart/form-data; boundary=0xQxUnIoJnExOvX");
    }
}

TEST_F(UploadControllerTest, VerifiesTheServerCertificateAndItsName)
{
    TestCertificates forThisHost(QStringLiteral("127.0.0.1"));
    TestCertificates forAnotherHost(QStringLiteral("other.example"));
    ASSERT_TRUE(forThisHost.ok && forAnotherHost.ok);
    const QByteArray answer = "<response><status>ok</status></response>";
    const struct
    {
        const char *name;
        const TestCertificates &served;
        QString trusted; // empty: the system's store
        bool accepted;
    } cases[] = {
        {"self-signed chain, system store", forThisHost, QString(), false},
        {"the test CA trusted", forThisHost, forThisHost.caFile, true},
        {"the test CA trusted, certificate for another name", forAnotherHost, forAnotherHost.caFile,
         false},
        {"another CA trusted", forThisHost, forAnotherHost.caFile, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UploadServer server(
            {"answer", 200, answer, "text/xml", c.served.certFile, c.served.keyFile});
        setHost(QStringLiteral("https://") + server.hostAndPort());
        UploadController controller;
        controller.setCaFileForTesting(c.trusted);
        controller.doExecuteInThread(guestData(entryWith()));
        const QVariantMap result = controller.fResultDictionary().value_or(QVariantMap());
        if (c.accepted) {
            EXPECT_EQ(result, (QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}}));
            EXPECT_TRUE(
                split(server.recordedRequest()).body.contains(field("username", "stationu")));
            continue;
        }
        const QVariantMap error = result.value(QStringLiteral("NSError")).toMap();
        EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), kTransportErrorDomain);
        EXPECT_EQ(error.value(QStringLiteral("code")).toLongLong(), 60); // peer not verified
        EXPECT_FALSE(server.hasRecordedRequest());
    }
}

TEST_F(UploadControllerTest, BuildsTheFurtherForms)
{
    setHost(QStringLiteral("10.0.0.5:8080"));
    UploadController controller;
    QVariantMap entry = entryWith();
    entry.insert(QStringLiteral("emails"),
                 QVariantList{QStringLiteral("a@x.org"), QStringLiteral("b+tag@y.org")});
    entry.insert(sPrefCustomerIdKey, QStringLiteral(" 47 02\n"));
    entry.insert(QStringLiteral("customerIDNumber"), QStringLiteral("47_02"));

    EXPECT_EQ(controller.buildPostBodyData(guestData(entry)),
              field("username", "stationu") + field("password", "73q915") +
                  field("fuseaction", "customapps.zanth") + field("client", "47_02") +
                  field("event", "galaevent") + field("emails", "a@x.org,b+tag@y.org"));
    QVariantMap withoutNumber = entry;
    withoutNumber.remove(QStringLiteral("customerIDNumber"));
    EXPECT_FALSE(
        controller.buildPostBodyData(guestData(withoutNumber)).contains("name=\"client\""));

    const QString url = QStringLiteral(
        "http://10.0.0.5:8080/index.php?fuseaction=customapps.zanth&photographer=stationu"
        "&password=73q915&event=galaevent&client=47%2002&emails=a@x.org,b%2Btag@y.org");
    EXPECT_EQ(controller.buildURLString(guestData(entry)), url);
    const std::optional<UploadRequest> get = controller.buildPostFormURLRequest1(guestData(entry));
    ASSERT_TRUE(get.has_value());
    EXPECT_EQ(get->url, url);
    EXPECT_EQ(get->method, "GET");
    EXPECT_TRUE(get->body.isEmpty());
    EXPECT_EQ(get->header("Cache-Control"), "no-cache");
    EXPECT_EQ(get->timeout, 60s);

    // A value's own query characters are escaped, so they cannot start another field.
    SettingsStore::standard().setObject(QStringLiteral("a&b=c #d/é"), sPrefUploadEvent);
    EXPECT_TRUE(controller.buildURLString(guestData(entry))
                    .contains(QStringLiteral("&event=a%26b%3Dc%20%23d%2F%C3%A9&client=")));

    QVariantMap noEmails = entry;
    noEmails.remove(QStringLiteral("emails"));
    EXPECT_TRUE(controller.buildURLString(guestData(noEmails)).isNull());
    EXPECT_FALSE(controller.buildPostFormURLRequest1(guestData(noEmails)).has_value());
}

} // namespace
