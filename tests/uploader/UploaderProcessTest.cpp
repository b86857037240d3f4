// quil-durizoruvodu as it runs beside the stations: real uploader processes on the test's private
// session bus (a second uploader on a bus of its own, as on a second machine), the local upload
// server on loopback, packages written as the stations write them. What counts is what the
// server received, and where each package ends up.

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "upload/UploadLedger.h"
#include "util/QuilExtras.h"

namespace {

// The settings file written by writeAccount holds this password in the clear. The first test uses
// it to check that the ledger does not contain it, while the server's own record is expected to
// show eight asterisks in its place.
const QString kPassword = QStringLiteral("58k204");
// An upper limit for one wait, not an expected duration: waitUntil returns as soon as its
// condition holds, so the generous value costs time only when something goes wrong.
constexpr int kDeadlineMs = 90'000;

// Programs are looked up beside the test executable, not on the PATH. applicationDirPath() needs
// an existing QCoreApplication, so this must not run during static initialisation.
QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QProcessEnvironment environment()
{
    // Both spellings are set because programs differ in which one they read. Without them, a proxy
    // configured on the machine could receive the requests meant for the loopback server. insert()
    // replaces an inherited value.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
    return env;
}

// Waits (pumping events) until done() holds; false when the deadline passed first.
bool waitUntil(const std::function<bool()> &done, int deadlineMs = kDeadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so it runs at least once whatever the deadline. It
    // then runs again about every 20 ms, so it should be cheap and free of side effects.
    while (!done()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns early when no events are pending; the sleep is what keeps this
        // loop from spinning.
        QThread::msleep(20);
    }
    return true;
}

// Embeds the entry in a small JPEG as a property list under KVNorvaleInfo. The entry is not
// checked here, so a test can pass an incomplete one to get a file that the uploader must reject.
QByteArray packageBytes(const QVariantMap &entry)
{
    return RENVIX_XMLinEXIF::jpegDataWithPropertyListObjectForJpegData(
        QVariantMap{{KVNorvaleInfo, entry}}, TestSupport::smallJpeg());
}

// Holds the two things a package cannot do without: MovesWhatIsNoPackageToFailedAtOnce leaves out
// one of them at a time, and each time expects the file in Failed.
QVariantMap guestEntry(const QString &customerId)
{
    return {{QStringLiteral("emails"), QVariantList{QStringLiteral("guest@example.org")}},
            {sPrefCustomerIdKey, customerId}};
}

// Puts a file into place as the stations do: whole, by a rename from a hidden temporary.
void putInPlace(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QString error;
    // A failed ASSERT leaves this helper only. The calling test is marked as failed but goes on to
    // its next statement.
    ASSERT_TRUE(AtomicFile::writeFile(path, bytes, 0644, AtomicFile::Existing::Keep, &error))
        << error.toStdString();
}

QStringList jpegsIn(const QString &folder)
{
    // Sorting by name lets the result be compared directly with a sorted list. Hidden files are
    // left out because QDir::Hidden is not given, and a folder that does not exist yet gives an
    // empty list, so a wait can poll Sent or Failed before the uploader has made them.
    return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

// The local upload server (scripts/upload-test-server.py) on 127.0.0.1.
class Server
{
public:
    // Starts the script and blocks until it prints its port as the first line on standard output,
    // for at most 30 seconds. Port 0 leaves the choice of port to the script side, so the number
    // must be taken from port() afterwards. If no number arrives, fPort stays 0, which tests check
    // with ASSERT_GT.
    explicit Server(const QString &store, QStringList options = {}, int port = 0)
        : fStore(store)
    {
        fProcess.setProcessEnvironment(environment());
        // Sends the script's error output to the test's own, so that standard output carries the
        // port line without messages mixed into it.
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.start(QStringLiteral("python3"),
                       QStringList{QStringLiteral(QUIL_UPLOAD_TEST_SERVER),
                                   QStringLiteral("--store"), store, QStringLiteral("--port"),
                                   QString::number(port)} +
                           options);
        if (fProcess.waitForReadyRead(30'000))
            fPort = fProcess.readLine().trimmed().toInt();
    }
    ~Server() { stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    int port() const { return fPort; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(fPort); }
    // Does nothing when the process has already ended. Waiting after the kill matters: once the
    // process is gone its port is released, and a later Server can listen on the same number.
    void stop()
    {
        if (fProcess.state() == QProcess::NotRunning)
            return;
        fProcess.kill();
        fProcess.waitForFinished();
    }

    // Every upload the server stored, in order: one JSON object each.
    QList<QJsonObject> uploads() const { return uploadsIn(fStore); }
    // Reads the record from disk on each call, so a polling test sees uploads as the server
    // process adds them. A file that is missing or cannot be opened counts as no uploads.
    static QList<QJsonObject> uploadsIn(const QString &store)
    {
        QList<QJsonObject> uploads;
        QFile log(store + QStringLiteral("/uploads.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return uploads;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // The text after the last line feed is an empty piece: "a\nb\n" splits into "a", "b"
            // and "", which must not count as a third upload.
            if (!line.isEmpty())
                uploads.append(QJsonDocument::fromJson(line).object());
        }
        return uploads;
    }
    // How often each file name was uploaded.
    QMap<QString, int> countsByName() const
    {
        QMap<QString, int> counts;
        // Counts what the server received, whatever it answered, so a refused package counts once
        // per try. A name that was never uploaded has no key; comparing the whole map with an
        // expected one therefore finds missing, repeated and unexpected names together.
        for (const QJsonObject &upload : uploads())
            ++counts[upload.value(QStringLiteral("filename")).toString()];
        return counts;
    }

private:
    QString fStore;
    QProcess fProcess;
    // Stays 0 until the script has reported a port.
    int fPort = 0;
};

// A bus of its own, for an uploader that plays a second machine.
class SecondBus
{
public:
    // Starts a private dbus-daemon and reads its address from the first line of standard output,
    // where --print-address=1 puts it. With --nofork the daemon remains the direct child, so the
    // kill in the destructor reaches it. The address stays empty if nothing was printed within 30
    // seconds.
    SecondBus()
    {
        fProcess.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (fProcess.waitForReadyRead(30'000))
            fAddress = QString::fromLocal8Bit(fProcess.readLine().trimmed());
    }
    ~SecondBus()
    {
        fProcess.kill();
        fProcess.waitForFinished();
    }
    SecondBus(const SecondBus &) = delete;
    SecondBus &operator=(const SecondBus &) = delete;

    QString address() const { return fAddress; }

private:
    QProcess fProcess;
    QString fAddress;
};

// One quil-durizoruvodu process, its output kept in a log file for the failure messages.
class Uploader
{
public:
    // Returns once the process has started, which is earlier than when it is ready to work; tests
    // that need more wait for a log line, a ledger entry or a moved file. Both output channels
    // append to the log, so uploaders running side by side or one after the other in a test share
    // one file.
    Uploader(const QString &log, QStringList arguments, QProcessEnvironment env = environment())
    {
        fProcess.setProcessEnvironment(env);
        fProcess.setStandardOutputFile(log, QIODevice::Append);
        fProcess.setStandardErrorFile(log, QIODevice::Append);
        fProcess.start(binary(QStringLiteral("quil-durizoruvodu")), arguments);
        fProcess.waitForStarted();
    }
    // Asks with SIGTERM first, so that destroying the object is an orderly stop, and kills only
    // after ten seconds without an exit. If the process has already ended, nothing is sent.
    ~Uploader()
    {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.terminate();
            if (!fProcess.waitForFinished(10'000)) {
                fProcess.kill();
                fProcess.waitForFinished();
            }
        }
    }
    Uploader(const Uploader &) = delete;
    Uploader &operator=(const Uploader &) = delete;

    QProcess &process() { return fProcess; }
    // Call this only while the process runs. Otherwise processId() is 0, and kill() with 0 signals
    // the whole process group of the test itself.
    void signal(int number) { ::kill(static_cast<pid_t>(fProcess.processId()), number); }

private:
    QProcess fProcess;
};

using ToolRun = TestSupport::ProgramRun;

// Runs the tool to its end in the same environment as the default uploaders, so it shares their
// session bus, settings and state folder.
ToolRun runTool(const QString &tool, const QStringList &arguments)
{
    return TestSupport::runProgram(binary(tool), arguments, environment(), kDeadlineMs);
}

// Each test gets a fresh temporary folder for the packages, the server's store and the log. The
// settings file and the uploader's state lie outside it, at the paths given by AppPaths, so
// TearDown has to remove them by hand.
class UploaderProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so a missing program is
        // reported here once instead of as a row of timeouts.
        ASSERT_TRUE(QFileInfo::exists(binary(QStringLiteral("quil-durizoruvodu"))));
        fRoot = fDir.filePath(QStringLiteral("ForWebUpload"));
        fStore = fDir.filePath(QStringLiteral("received"));
        fLog = fDir.filePath(QStringLiteral("uploader.log"));
        fDay = QuilExtras::getTodaysDateAsString();
    }

    // Runs after the locals of the test body are destroyed, so the uploaders have stopped before
    // their state folder goes. A ledger left behind would add to the counts of the next test, and
    // a settings file left behind would give HoldsThePackagesWhileNoServerIsSet a server.
    void TearDown() override
    {
        QFile::remove(AppPaths::settingsFilePath());
        QDir(AppPaths::uploaderStateFolder()).removeRecursively();
        // The log lies in fDir and disappears with the fixture, so its text is copied into the
        // failure report while it still exists.
        if (HasFailure()) {
            QFile log(fLog);
            if (log.open(QIODevice::ReadOnly))
                ADD_FAILURE() << "the uploader's log:\n" << log.readAll().toStdString();
        }
    }

    // The station's upload account, with the server it names.
    static void writeAccount(const QString &host)
    {
        // Tests call this again to point the uploader at another server, hence Existing::Replace.
        // The mode 0600 keeps the file, which holds the password, readable by its owner only.
        const QVariantMap settings{{sPrefUploadServerHost, host},
                                   {sPrefUploadUserName, QStringLiteral("stationu")},
                                   {sPrefUploadPassword, kPassword},
                                   {sPrefUploadEvent, QStringLiteral("galaevent")},
                                   {sPrefUploadClientId, QStringLiteral("104233")}};
        QDir().mkpath(QFileInfo(AppPaths::settingsFilePath()).path());
        QString error;
        ASSERT_TRUE(AtomicFile::writeFile(AppPaths::settingsFilePath(),
                                          PropertyList::toXml(settings, &error), 0600,
                                          AtomicFile::Existing::Replace, &error))
            << error.toStdString();
    }

    // Options for a quick run: short waits, a rescan every second.
    QStringList options(const QString &name = QStringLiteral("kiosk-a")) const
    {
        // The name also decides where claims go: kiosk-a keeps its packages under
        // InFlight/kiosk-a, so two uploaders on one folder need different names.
        return {QStringLiteral("--folder"),      fRoot,
                QStringLiteral("--name"),        name,
                QStringLiteral("--retry-first"), QStringLiteral("0.05"),
                QStringLiteral("--retry-max"),   QStringLiteral("0.2"),
                QStringLiteral("--rescan"),      QStringLiteral("1")};
    }

    std::unique_ptr<Uploader> startUploader(const QStringList &extra = {})
    {
        // Extra options come after the defaults, and tests rely on the later of two equal options
        // winning: --rescan 3600 has to override --rescan 1.
        return std::make_unique<Uploader>(fLog, options() + extra);
    }

    // A package starts in the folder of its day, is claimed by a move to
    // InFlight/<uploader>/<day>, and ends in Sent/<day> or Failed/<day>. A file missing from the
    // day folder may therefore be in flight and not yet finished.
    QString dayFolder() const { return fRoot + QLatin1Char('/') + fDay; }
    QString sentFolder() const { return fRoot + QStringLiteral("/Sent/") + fDay; }
    QString failedFolder() const { return fRoot + QStringLiteral("/Failed/") + fDay; }

    QString writePackage(const QString &name, const QVariantMap &entry)
    {
        const QString path = dayFolder() + QLatin1Char('/') + name;
        putInPlace(path, packageBytes(entry));
        return path;
    }

    static QList<UploadLedger::Entry> ledger()
    {
        // Opens the ledger file anew on each call, so polling sees the entries the uploader
        // process has added since. This is the ledger in the test's own state folder; an uploader
        // with another XDG_STATE_HOME does not write to it.
        return UploadLedger(AppPaths::uploaderStateFolder() + QStringLiteral("/ledger.tsv")).read();
    }

    // Counts ledger entries, not packages: one package that is refused four times and then given
    // up adds four kRefused entries and one kFailed entry.
    static int ledgerCount(const QString &result)
    {
        int n = 0;
        for (const UploadLedger::Entry &entry : ledger())
            n += entry.result == result ? 1 : 0;
        return n;
    }

    // Deleted with its contents when the fixture is destroyed, which is after TearDown has read
    // the log.
    QTemporaryDir fDir;
    QString fRoot;
    QString fStore;
    QString fLog;
    QString fDay;
};

TEST_F(UploaderProcessTest, SendsFiftyPackagesOnceAndMovesThemToSent)
{
    const QString photo = fDir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(TestSupport::writeFile(photo, TestSupport::smallJpeg()));
    // quil-package writes them as the station does, a few at a time.
    QStringList made;
    // Ten rounds of five processes. The five of a round are all started before the first is waited
    // for, so they write into the day folder at the same time. The customer identifiers run from
    // 100_01 to 149_01.
    for (int first = 0; first < 50; first += 5) {
        std::vector<std::unique_ptr<QProcess>> makers;
        for (int i = first; i < first + 5; ++i) {
            auto maker = std::make_unique<QProcess>();
            maker->start(binary(QStringLiteral("quil-package")),
                         {QStringLiteral("make"), QStringLiteral("--folder"), fRoot,
                          QStringLiteral("--customer-id"), QStringLiteral("%1_01").arg(100 + i),
                          QStringLiteral("--email"), QStringLiteral("guest%1@example.org").arg(i),
                          photo});
            makers.push_back(std::move(maker));
        }
        for (auto &maker : makers) {
            ASSERT_TRUE(maker->waitForFinished(kDeadlineMs));
            ASSERT_EQ(maker->exitCode(), 0) << maker->readAllStandardError().toStdString();
            // quil-package prints the path of the file it made; the name is taken from there
            // because the test does not choose it.
            made.append(QFileInfo(QString::fromLocal8Bit(maker->readAllStandardOutput().trimmed()))
                            .fileName());
        }
    }
    made.sort();
    ASSERT_EQ(made.size(), 50);
    // No uploader runs yet, so all fifty must still be in the day folder. The list was sorted to
    // match the name order of jpegsIn.
    ASSERT_EQ(jpegsIn(dayFolder()), made);
    // What is no package stays where it is, untouched.
    const QStringList bystanders{QStringLiteral(".hidden.jpg"), QStringLiteral("notes.txt"),
                                 QStringLiteral(".47_02_101010.jpg.tmp-Ab12Cd")};
    // The three names cover a hidden file with the right ending, a visible file with another
    // ending, and a temporary file whose ending is not .jpg either.
    for (const QString &name : bystanders)
        ASSERT_TRUE(TestSupport::writeFile(dayFolder() + QLatin1Char('/') + name, "not mine"));

    Server server(fStore);
    ASSERT_GT(server.port(), 0);
    writeAccount(server.host());
    auto uploader = startUploader();
    // Waits for the files and the ledger together. They are separate traces of one upload, so
    // checking the ledger as soon as the last file shows up in Sent could come too early.
    ASSERT_TRUE(waitUntil([&] {
        return jpegsIn(sentFolder()).size() == 50 && ledgerCount(UploadLedger::kSent) == 50;
    })) << jpegsIn(sentFolder()).size()
        << " sent";

    EXPECT_EQ(jpegsIn(sentFolder()), made);
    QMap<QString, int> expected;
    for (const QString &name : made)
        expected.insert(name, 1);
    EXPECT_EQ(server.countsByName(), expected);
    const QJsonObject fields = server.uploads().first().value(QStringLiteral("fields")).toObject();
    EXPECT_EQ(fields.value(QStringLiteral("username")).toString(), QStringLiteral("stationu"));
    EXPECT_EQ(fields.value(QStringLiteral("event")).toString(), QStringLiteral("galaevent"));
    EXPECT_EQ(fields.value(QStringLiteral("client")).toString(), QStringLiteral("104233"));
    EXPECT_EQ(fields.value(QStringLiteral("password")).toString(), QStringLiteral("********"));

    // QDir::Hidden is needed because two of the three bystanders start with a dot; jpegsIn would
    // not show them.
    QStringList left = QDir(dayFolder()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expectedLeft = bystanders;
    expectedLeft.sort();
    EXPECT_EQ(left, expectedLeft);
    EXPECT_EQ(ledgerCount(UploadLedger::kSent), 50);
    EXPECT_FALSE(
        TestSupport::readFile(AppPaths::uploaderStateFolder() + QStringLiteral("/ledger.tsv"))
            .contains(kPassword.toUtf8()));

    // Run while the uploader is still alive, hence the expected "running: yes". The exit code is 0
    // with no failed package; the test with refused packages expects 1.
    const ToolRun status = runTool(QStringLiteral("quil-durizoruvodu"),
                                   {QStringLiteral("status"), QStringLiteral("--folder"), fRoot});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString() << status.err.toStdString();
    EXPECT_TRUE(status.out.contains("running: yes\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("waiting: 0 (0 in flight)\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("sent today: 50\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("failed: 0\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("last error: none\n")) << status.out.toStdString();
}

TEST_F(UploaderProcessTest, SendsEveryPackageOnceTheServerIsBack)
{
    int port = 0;
    {
        // A port that was free a moment ago; nothing listens on it until the server comes back.
        Server probe(fStore);
        // The probe is destroyed at the end of this block, and its destructor waits for the
        // process to end, so the number is free again for the server started later.
        port = probe.port();
    }
    ASSERT_GT(port, 0);
    // Removes any record left by the probe, so that the counts start with the real server.
    QFile::remove(fStore + QStringLiteral("/uploads.jsonl"));
    writeAccount(QStringLiteral("127.0.0.1:%1").arg(port));
    QStringList names;
    for (int i = 0; i < 8; ++i) {
        names.append(QStringLiteral("%1_120000.jpg").arg(200 + i));
        writePackage(names.last(), guestEntry(QString::number(200 + i)));
    }
    auto uploader = startUploader();
    // Down for a while: the uploader keeps trying, with its waits doubling.
    ASSERT_TRUE(waitUntil([] { return ledgerCount(UploadLedger::kError) >= 4; }));
    EXPECT_TRUE(jpegsIn(sentFolder()).isEmpty());
    // While the server is down a package may be waiting or claimed, depending on the moment. Only
    // the sum is fixed: none of the eight may be lost.
    EXPECT_EQ(jpegsIn(dayFolder()).size() +
                  jpegsIn(fRoot + QStringLiteral("/InFlight/kiosk-a/") + fDay).size(),
              8);

    // The port must be the one already written into the settings, as the account is not written
    // again here.
    Server server(fStore, {}, port);
    ASSERT_EQ(server.port(), port);
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 8; }));
    QMap<QString, int> expected;
    for (const QString &name : names)
        expected.insert(name, 1);
    // The tries made while the server was down never reached it, so each name still counts once.
    EXPECT_EQ(server.countsByName(), expected);
    EXPECT_TRUE(jpegsIn(dayFolder()).isEmpty());
}

TEST_F(UploaderProcessTest, MovesRefusedPackagesToFailedAfterFiveTries)
{
    const struct
    {
        const char *name;
        QStringList serverOptions;
        const char *reason; // in the side file
    } cases[] = {
        {"status error with a message",
         {QStringLiteral("--status"), QStringLiteral("error"), QStringLiteral("--message"),
          QStringLiteral("Event galaevent is closed")},
         "status error: Event galaevent is closed"},
        {"no status", {QStringLiteral("--status"), QString()}, "the answer has no status"},
        {"an HTML page", {QStringLiteral("--html")}, "HTML"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files and ledger entries from the previous case would satisfy the waits below at once.
        // The uploader and server of that case are locals of the loop body, so they have stopped
        // before this clearing runs.
        QDir(fRoot).removeRecursively();
        QDir(fStore).removeRecursively();
        QDir(AppPaths::uploaderStateFolder()).removeRecursively();
        Server server(fStore, c.serverOptions);
        ASSERT_GT(server.port(), 0);
        writeAccount(server.host());
        writePackage(QStringLiteral("301_120000.jpg"), guestEntry(QStringLiteral("301")));
        writePackage(QStringLiteral("302_120001.jpg"), guestEntry(QStringLiteral("302")));
        auto uploader = startUploader();
        ASSERT_TRUE(waitUntil([&] {
            return jpegsIn(failedFolder()).size() == 2 && ledgerCount(UploadLedger::kFailed) == 2;
        }));

        const QMap<QString, int> tries{{QStringLiteral("301_120000.jpg"), 5},
                                       {QStringLiteral("302_120001.jpg"), 5}};
        EXPECT_EQ(server.countsByName(), tries);
        const QByteArray side =
            TestSupport::readFile(failedFolder() + QStringLiteral("/301_120000.jpg.txt"));
        EXPECT_TRUE(side.contains("5 tries")) << side.toStdString();
        EXPECT_TRUE(side.contains(c.reason)) << side.toStdString();
        EXPECT_TRUE(jpegsIn(sentFolder()).isEmpty());
        // Two packages with five tries each make ten: the first four tries of each are entered as
        // refused (2 × 4 = 8), the fifth as failed (2 × 1 = 2).
        EXPECT_EQ(ledgerCount(UploadLedger::kRefused), 8);
        EXPECT_EQ(ledgerCount(UploadLedger::kFailed), 2);

        const ToolRun status =
            runTool(QStringLiteral("quil-durizoruvodu"),
                    {QStringLiteral("status"), QStringLiteral("--folder"), fRoot});
        EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
        EXPECT_TRUE(status.out.contains("failed: 2\n")) << status.out.toStdString();
        EXPECT_TRUE(status.out.contains(" failed: ")) << status.out.toStdString();
    }
}

// The tries of a package are its own, not those of one run: a restart does not give it five more.
TEST_F(UploaderProcessTest, CountsRefusalsAcrossARestart)
{
    Server server(fStore, {QStringLiteral("--status"), QStringLiteral("error")});
    writeAccount(server.host());
    writePackage(QStringLiteral("310_120000.jpg"), guestEntry(QStringLiteral("310")));
    // Waits long enough that the stop falls between two tries.
    const QStringList slowRetries{QStringLiteral("--retry-first"), QStringLiteral("1"),
                                  QStringLiteral("--retry-max"), QStringLiteral("1")};
    auto uploader = startUploader(slowRetries);
    // The exact count can be caught because the waits between tries are one second here and the
    // poll runs about every 20 ms. With the short default waits the count could pass 2 unseen.
    ASSERT_TRUE(waitUntil([] { return ledgerCount(UploadLedger::kRefused) == 2; }));
    // The old uploader must be gone before the next one starts. Assigning directly would construct
    // the new process while the old one still ran, and a second uploader for the same user ends at
    // once.
    uploader.reset();
    uploader = startUploader();
    ASSERT_TRUE(waitUntil([&] {
        return jpegsIn(failedFolder()).size() == 1 && ledgerCount(UploadLedger::kFailed) == 1;
    }));
    // Two tries before the restart and three after it. A count that began again would show seven.
    EXPECT_EQ(server.countsByName(), (QMap<QString, int>{{QStringLiteral("310_120000.jpg"), 5}}));
}

TEST_F(UploaderProcessTest, MovesWhatIsNoPackageToFailedAtOnce)
{
    // The first two differ in kind but get the same reason: a JPEG without guest data and a file
    // that is no JPEG at all. The other two carry an entry that lacks one required value.
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"400_plain_photo.jpg", TestSupport::smallJpeg(), "carries no guest data (KV_norvaleInfo)"},
        {"401_text.jpg", "just some text", "carries no guest data (KV_norvaleInfo)"},
        {"402_no_emails.jpg", packageBytes({{sPrefCustomerIdKey, QStringLiteral("402")}}),
         "no \"emails\" list"},
        {"403_no_customer.jpg",
         packageBytes({{QStringLiteral("emails"), QVariantList{QStringLiteral("g@example.org")}}}),
         "no customer identifier"},
    };
    for (const auto &c : cases)
        putInPlace(dayFolder() + QLatin1Char('/') + QLatin1String(c.name), c.bytes);
    // One good package among the bad ones shows that a rejected file does not hold up the others.
    writePackage(QStringLiteral("404_120000.jpg"), guestEntry(QStringLiteral("404")));

    Server server(fStore);
    writeAccount(server.host());
    auto uploader = startUploader();
    ASSERT_TRUE(waitUntil([&] {
        return jpegsIn(failedFolder()).size() == 4 && jpegsIn(sentFolder()).size() == 1 &&
               ledgerCount(UploadLedger::kFailed) == 4;
    }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray side = TestSupport::readFile(
            failedFolder() + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".txt"));
        EXPECT_TRUE(side.contains(c.reason)) << side.toStdString();
    }
    // Never offered to the server, never tried twice.
    EXPECT_EQ(server.countsByName(), (QMap<QString, int>{{QStringLiteral("404_120000.jpg"), 1}}));
    EXPECT_EQ(ledgerCount(UploadLedger::kFailed), 4);
    // kRefused stands for a refusal by the server. These files are rejected before any upload, so
    // they go straight to a kFailed entry.
    EXPECT_EQ(ledgerCount(UploadLedger::kRefused), 0);
}

TEST_F(UploaderProcessTest, TwoUploadersOnOneFolderSendEachPackageOnce)
{
    SecondBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // The server takes a moment per upload, so that both uploaders are busy at once.
    Server server(fStore, {QStringLiteral("--delay"), QStringLiteral("0.02")});
    writeAccount(server.host());
    auto first = startUploader();
    QProcessEnvironment secondMachine = environment();
    // On the first uploader's bus this one would end at once as a second start. Its own state
    // folder gives it a separate ledger, while the upload folder and the account remain shared.
    secondMachine.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const QString secondState = fDir.filePath(QStringLiteral("second-state"));
    secondMachine.insert(QStringLiteral("XDG_STATE_HOME"), secondState);
    Uploader second(fLog, options(QStringLiteral("kiosk-b")), secondMachine);

    // Two stations write into the shared folder while both uploaders watch it.
    QMap<QString, int> expected;
    // Twenty rounds with two stations make 40 packages, a0_130000.jpg to b19_130000.jpg. The short
    // pause in each round spreads them out, so new files keep arriving while the uploaders work.
    for (int i = 0; i < 20; ++i) {
        for (const char *station : {"a", "b"}) {
            const QString id = QStringLiteral("%1%2").arg(QLatin1String(station)).arg(i);
            const QString name = id + QStringLiteral("_130000.jpg");
            writePackage(name, guestEntry(id));
            expected.insert(name, 1);
        }
        QThread::msleep(15);
    }
    // ledger() reads the first uploader's state folder only, so the second one's entries are
    // counted from its own file.
    const auto sentBySecond = [&secondState] {
        int n = 0;
        for (const UploadLedger::Entry &entry :
             UploadLedger(secondState + QStringLiteral("/quil-durizoruvodu/ledger.tsv")).read())
            n += entry.result == UploadLedger::kSent ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] {
        return jpegsIn(sentFolder()).size() == 40 &&
               ledgerCount(UploadLedger::kSent) + sentBySecond() == 40;
    }));
    EXPECT_EQ(server.countsByName(), expected);
    // Both took part: the claims really were contended.
    EXPECT_GT(ledgerCount(UploadLedger::kSent), 0);
    EXPECT_GT(sentBySecond(), 0);
}

TEST_F(UploaderProcessTest, SendsEveryPackageAfterKillsAtMostOnceMorePerKill)
{
    // Each answer comes a moment after the server has stored the upload, so a kill often falls
    // between the two: that package goes out again after the restart.
    Server server(fStore, {QStringLiteral("--delay"), QStringLiteral("0.05")});
    writeAccount(server.host());
    QMap<QString, int> once;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("%1_140000.jpg").arg(500 + i);
        writePackage(name, guestEntry(QString::number(500 + i)));
        once.insert(name, 1);
    }
    constexpr int kKills = 2;
    for (int kill = 1; kill <= kKills; ++kill) {
        auto uploader = startUploader();
        // The record keeps growing over the restarts, so the first kill comes at 10 or more
        // uploads and the second at 20 or more, with packages still left to send.
        ASSERT_TRUE(waitUntil([&] { return server.uploads().size() >= 10 * kill; }));
        // SIGKILL cannot be caught, so the uploader gets no chance to finish or tidy up. Waiting
        // for its end makes sure the next start does not meet a running uploader.
        uploader->signal(SIGKILL);
        ASSERT_TRUE(uploader->process().waitForFinished(kDeadlineMs));
    }
    auto uploader = startUploader();
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 30; }));

    const QMap<QString, int> counts = server.countsByName();
    EXPECT_EQ(counts.keys(), once.keys());
    int extra = 0;
    for (const int count : counts)
        extra += count - 1;
    // Sums the uploads beyond the first of each name. With 30 packages and two kills the server
    // may have stored 32 uploads at most; the key check above has already shown that none is
    // missing.
    EXPECT_LE(extra, kKills);
    EXPECT_TRUE(jpegsIn(dayFolder()).isEmpty());
    // The restarted uploader has the same name, so what its predecessor left under
    // InFlight/kiosk-a is its own to finish.
    EXPECT_TRUE(jpegsIn(fRoot + QStringLiteral("/InFlight/kiosk-a/") + fDay).isEmpty());
}

TEST_F(UploaderProcessTest, StopsOnSigtermWithThePackageInFlightLeftClaimed)
{
    // The answer is held back for 30 seconds, so the signal arrives while the upload is in flight.
    // The ten-second limit on the exit below is shorter, so an uploader that waited for the answer
    // first would fail the test.
    auto slow = std::make_unique<Server>(
        fStore, QStringList{QStringLiteral("--delay"), QStringLiteral("30")});
    writeAccount(slow->host());
    writePackage(QStringLiteral("600_150000.jpg"), guestEntry(QStringLiteral("600")));
    auto uploader = startUploader();
    ASSERT_TRUE(waitUntil([&] { return slow->uploads().size() == 1; }));
    uploader->signal(SIGTERM);
    ASSERT_TRUE(uploader->process().waitForFinished(10'000));
    EXPECT_EQ(uploader->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(uploader->process().exitCode(), 0);
    const QString claimed = fRoot + QStringLiteral("/InFlight/kiosk-a/") + fDay;
    EXPECT_EQ(jpegsIn(claimed), QStringList{QStringLiteral("600_150000.jpg")});
    EXPECT_TRUE(jpegsIn(sentFolder()).isEmpty());

    // The next start sends it again, as it cannot know whether the first try reached the server.
    slow.reset();
    Server server(fStore);
    // The new server picks its own port, so the account has to be written again before the
    // uploader starts.
    writeAccount(server.host());
    uploader = startUploader();
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 1; }));
    EXPECT_TRUE(jpegsIn(claimed).isEmpty());
}

TEST_F(UploaderProcessTest, TakesBackTheClaimsOfASilentUploaderOnly)
{
    // Builds what another uploader would have left: a claimed package under its name and an .alive
    // file whose modification time tells when it last gave a sign of life. The customer identifier
    // is the part of the name before the first underscore, "700" for 700_160000.jpg.
    const auto claim = [this](const QString &uploader, const QString &name, qint64 silentFor) {
        const QString folder = fRoot + QStringLiteral("/InFlight/") + uploader;
        putInPlace(folder + QLatin1Char('/') + fDay + QLatin1Char('/') + name,
                   packageBytes(guestEntry(name.section(QLatin1Char('_'), 0, 0))));
        const QString mark = folder + QStringLiteral("/.alive");
        ASSERT_TRUE(TestSupport::writeFile(mark, {}));
        QFile file(mark);
        // setFileTime works only on an open file, so the mark is opened although nothing is
        // written to it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-silentFor),
                                     QFileDevice::FileModificationTime));
    };
    claim(QStringLiteral("gone-box"), QStringLiteral("700_160000.jpg"), 3600);
    claim(QStringLiteral("live-box"), QStringLiteral("701_160000.jpg"), 0);
    Server server(fStore);
    writeAccount(server.host());
    // The limit of 60 seconds lies between the two ages, 3600 and 0. Nothing renews the mark of
    // live-box during the test, so the checks have to come within a minute of its being written.
    auto uploader = startUploader({QStringLiteral("--claim-timeout"), QStringLiteral("60")});
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 1; }));
    EXPECT_EQ(jpegsIn(sentFolder()), QStringList{QStringLiteral("700_160000.jpg")});
    EXPECT_EQ(jpegsIn(fRoot + QStringLiteral("/InFlight/live-box/") + fDay),
              QStringList{QStringLiteral("701_160000.jpg")});
    EXPECT_EQ(server.countsByName(), (QMap<QString, int>{{QStringLiteral("700_160000.jpg"), 1}}));
}

// With the rescan an hour away, only the watch on the folder can find a package that appears.
TEST_F(UploaderProcessTest, PicksUpANewPackageThroughTheWatch)
{
    Server server(fStore);
    writeAccount(server.host());
    auto uploader = startUploader({QStringLiteral("--rescan"), QStringLiteral("3600")});
    // The package must not be written before the uploader is up: the scan at the start could find
    // it, and the test would pass without the watch.
    ASSERT_TRUE(waitUntil([&] { return TestSupport::readFile(fLog).contains("Uploading the"); }));
    // A day folder made after the start, as at the first package of a new day.
    writePackage(QStringLiteral("900_180000.jpg"), guestEntry(QStringLiteral("900")));
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 1; }));
    // This one lands in a day folder that already exists, whereas the first package came together
    // with a new folder. The watch has to notice both.
    writePackage(QStringLiteral("901_180001.jpg"), guestEntry(QStringLiteral("901")));
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 2; }));
}

TEST_F(UploaderProcessTest, HoldsThePackagesWhileNoServerIsSet)
{
    // writeAccount is deliberately not called yet, so the uploader starts without a server to send
    // to.
    writePackage(QStringLiteral("800_170000.jpg"), guestEntry(QStringLiteral("800")));
    auto uploader = startUploader();
    ASSERT_TRUE(waitUntil(
        [&] { return TestSupport::readFile(fLog).contains("No usable upload server is set"); }));
    EXPECT_EQ(jpegsIn(dayFolder()), QStringList{QStringLiteral("800_170000.jpg")});
    // Holding a package is not a try: no entry is made, so the wait does not use up any of its
    // five tries.
    EXPECT_TRUE(ledger().isEmpty());

    // Set in the station's settings while it runs: the next scan sends the package.
    Server server(fStore);
    writeAccount(server.host());
    ASSERT_TRUE(waitUntil([&] { return jpegsIn(sentFolder()).size() == 1; }));
}

TEST_F(UploaderProcessTest, AnswersFolderPathRequestsAndRunsOncePerUser)
{
    // No folder given: its own in the user's data folder, made at the first start.
    Uploader uploader(fLog, {QStringLiteral("--name"), QStringLiteral("kiosk-a")});
    const QString folder = AppPaths::uploaderDefaultSourceFolder();
    ASSERT_TRUE(waitUntil([&] { return TestSupport::readFile(fLog).contains("Uploading the"); }));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    QProcess listener;
    listener.start(binary(QStringLiteral("quil-notify")),
                   {QStringLiteral("listen"), QStringLiteral("quilDuriZoruvoduNotification"),
                    QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--timeout"),
                    QStringLiteral("60")});
    // The listener must be listening before the request is posted, or the reply could go out with
    // nobody there to receive it. With --count 1 it ends by itself after that one notification.
    ASSERT_TRUE(waitUntil([&] { return listener.readAllStandardError().contains("listening"); }));
    const ToolRun posted =
        runTool(QStringLiteral("quil-notify"),
                {QStringLiteral("post"), QStringLiteral("quilEmailerNotification"),
                 QStringLiteral(R"({"intendedApp": "quil-durizoruvodu.APP", "senderApp":
                            "Quil-RizudEzivi.app", "action": "getToBeUploadedFolderPath",
                            "senderClass": "NSButton"})")});
    ASSERT_EQ(posted.exitCode, 0) << posted.err.toStdString();
    ASSERT_TRUE(listener.waitForFinished(kDeadlineMs));
    EXPECT_EQ(listener.exitCode(), 0);
    const QJsonObject reply = QJsonDocument::fromJson(listener.readAllStandardOutput())
                                  .object()
                                  .value(QStringLiteral("userInfo"))
                                  .toObject();
    EXPECT_EQ(reply.value(QStringLiteral("senderApp")).toString(),
              QStringLiteral("Quil-DuriZoruvodu.app"));
    EXPECT_EQ(reply.value(QStringLiteral("value")).toString(), folder);
    EXPECT_EQ(reply.value(QStringLiteral("replyToAction")).toString(),
              QStringLiteral("getToBeUploadedFolderPath"));
    // The reply returns the sender's own details under "context", so the asking side can match the
    // answer to its request.
    EXPECT_EQ(reply.value(QStringLiteral("context"))
                  .toObject()
                  .value(QStringLiteral("senderClass"))
                  .toString(),
              QStringLiteral("NSButton"));

    // A second start for the same user ends at once and leaves the first running.
    const ToolRun second = runTool(QStringLiteral("quil-durizoruvodu"), {});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.err.contains("An uploader already runs")) << second.err.toStdString();
    EXPECT_EQ(uploader.process().state(), QProcess::Running);
}

TEST_F(UploaderProcessTest, AnswersHelpVersionAndBadUsage)
{
    // Exit code 2 stands for bad usage, apart from the 1 that status returns when packages have
    // failed. The last case uses an option that is valid for the uploader but not together with
    // status.
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *printed;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: quil-durizoruvodu"},
        {{QStringLiteral("--version")}, 0, "quil-durizoruvodu 1."},
        {{QStringLiteral("upload")}, 2, "unknown command upload"},
        {{QStringLiteral("--retry-first"), QStringLiteral("0")}, 2, "--retry-first needs"},
        {{QStringLiteral("--folder")}, 2, "--folder needs a value"},
        {{QStringLiteral("status"), QStringLiteral("--rescan"), QStringLiteral("3")},
         2,
         "status takes only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = runTool(QStringLiteral("quil-durizoruvodu"), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Both streams are searched together, so the cases need not say whether a text goes to
        // standard output or standard error.
        EXPECT_TRUE((run.out + run.err).contains(c.printed)) << (run.out + run.err).toStdString();
    }
}

} // namespace
