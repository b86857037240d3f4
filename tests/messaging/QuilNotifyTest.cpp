// quil-notify as integrators run it: a separate process on the same bus as the centre.

#include "BusTestSupport.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "messaging/DBusNotificationCenter.h"

#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Drives the quil-notify executable as a child process and checks what crosses the bus between it
// and a DBusNotificationCenter in the test process. Commands that end by themselves go through
// run(), which yields an exit code. The listening modes go through startListening(), which must
// succeed before the test posts, because a signal sent earlier would not reach the child. Waits
// keep the Qt event loop turning, since the centre here receives and answers through it. The last
// test uses a bus of its own, with one poster running as another user.
const QString kName = QStringLiteral("quilToolTest");

QString toolPath()
{
    return AppPaths::executableDir() + QStringLiteral("/quil-notify");
}

// Waits with the event loop running, so the centre in this process keeps receiving (and can
// ask the bus about a poster while the poster is still connected).
bool waitUntilFinished(QProcess &process, int timeoutMs = 30000)
{
    // A process that failed to start is also NotRunning, so callers check waitForStarted() first;
    // otherwise a missing executable would look like one that had finished. False means the time
    // ran out.
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

// Starts quil-notify listen or uploader and waits until it hears the bus.
bool startListening(QProcess &process, const QStringList &arguments)
{
    process.start(toolPath(), arguments);
    if (!process.waitForStarted())
        return false;
    // Each read drains the pipe, so the pieces are gathered here: the word could arrive as "liste"
    // and "ning" in two reads.
    QByteArray err;
    return QTest::qWaitFor(
               [&] {
                   err += process.readAllStandardError();
                   // A child that exits early ends the wait at once instead of after 30 seconds.
                   // The check after the wait then tells a ready listener from a dead one.
                   return err.contains("listening") || process.state() == QProcess::NotRunning;
               },
               30000) &&
           err.contains("listening");
}

// Gives the tool's exit code, or -1 when it did not start, did not finish in time or crashed. The
// tests expect 0, 1 or 2, so -1 can't pass for a real result. A child still running at the timeout
// is killed when the QProcess is destroyed.
int run(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(toolPath(), arguments);
    if (!process.waitForStarted() || !waitUntilFinished(process))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    // After a crash exitCode() means nothing, so the exit status is looked at first.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(QuilNotify, PostReachesTheCentreWithEveryValueKind)
{
    DBusNotificationCenter center;
    Recorder recorder(center, {kName});
    // Each key probes one conversion: 5000000000 does not fit in 32 bits, 2.0 and 1e3 must stay
    // reals, and "AAH/" is base64 for the bytes 00 01 ff. An object counts as data only when
    // "$data" is its sole key, so the outer "$data" beside other keys stays ordinary text.
    const QString json = QString::fromUtf8(
        R"({"text":"Grüße","int":5,"big":5000000000,"neg":-1,"real":2.0,"frac":0.25,)"
        R"("exp":1e3,"yes":true,"no":false,"data":{"$data":"AAH/"},)"
        R"("date":{"$date":"2024-05-01T14:30:00+02:00"},"list":[1,"x\n\u00e9",[]],)"
        R"("dict":{"k":{"$data":""}},"$data":"a plain key beside others"})");
    ASSERT_EQ(run({QStringLiteral("post"), kName, json}), 0);
    QVariantMap info;
    ASSERT_TRUE(recorder.waitFor(kName, &info));
    // The date arrives as text in UTC: 14:30 at +02:00 becomes 12:30Z.
    const QVariantMap expected{
        {QStringLiteral("text"), QString::fromUtf8("Grüße")},
        {QStringLiteral("int"), qlonglong(5)},
        {QStringLiteral("big"), qlonglong(5'000'000'000)},
        {QStringLiteral("neg"), qlonglong(-1)},
        {QStringLiteral("real"), 2.0},
        {QStringLiteral("frac"), 0.25},
        {QStringLiteral("exp"), 1000.0},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("date"), QStringLiteral("2024-05-01T12:30:00Z")},
        {QStringLiteral("list"),
         QVariantList{qlonglong(1), QString::fromUtf8("x\né"), QVariantList{}}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), QByteArray()}}},
        {QStringLiteral("$data"), QStringLiteral("a plain key beside others")},
    };
    EXPECT_EQ(info, expected);
    // QVariant compares numbers across types, so an integer 2 would equal the real 2.0 above.
    // Comparing the type ids catches a value that changed kind on the way; this covers the
    // top-level keys, not those inside the list or dictionary.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(info.value(it.key()).typeId(), it.value().typeId());
    }
}

TEST(QuilNotify, ListenPrintsEachObservedNotificationAsOneJsonLine)
{
    DBusNotificationCenter center;
    QProcess listener;
    ASSERT_TRUE(startListening(listener, {QStringLiteral("listen"), kName, QStringLiteral("other"),
                                          QStringLiteral("--count"), QStringLiteral("2"),
                                          QStringLiteral("--timeout"), QStringLiteral("30")}));
    // Posted first on purpose: if the listener let it through, it would use up one of the two
    // counted notifications and show in the output.
    center.post(QStringLiteral("unobserved"), {{QStringLiteral("x"), 1}});
    center.post(kName, {
                           {QStringLiteral("b"), true},
                           {QStringLiteral("d"), QByteArray("\x01\x02")},
                           {QStringLiteral("n"), -3},
                           {QStringLiteral("r"), 0.5},
                           {QStringLiteral("r2"), 2.0},
                           {QStringLiteral("s"), QString::fromUtf8("tab\t\"q\" é\x01")},
                           {QStringLiteral("l"), QVariantList{1, QStringLiteral("x")}},
                           {QStringLiteral("m"), QVariantMap{{QStringLiteral("k"), QString()}}},
                       });
    center.post(QStringLiteral("other"));
    center.flush();
    ASSERT_TRUE(waitUntilFinished(listener));
    EXPECT_EQ(listener.exitCode(), 0);
    const QByteArray expected =
        R"({"name":"quilToolTest","userInfo":{"b":true,"d":{"$data":"AQI="},"l":[1,"x"],)"
        R"("m":{"k":""},"n":-3,"r":0.5,"r2":2.0,"s":"tab\t\"q\" )"
        "\xc3\xa9"
        R"(\u0001"}})"
        "\n"
        R"({"name":"other","userInfo":{}})"
        "\n";
    EXPECT_EQ(listener.readAllStandardOutput().toStdString(), expected.toStdString());
}

// 0 is success, 1 is a count not reached in time, and 2 is a command line or payload the tool
// refuses. Running out of time is a failure only when a count was asked for, which the first two
// cases set side by side.
TEST(QuilNotify, ExitStatusesAreTheOnesTheUsageTextStates)
{
    struct Case
    {
        const char *what;
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {"listen until the time is up", {"listen", "--timeout", "0.2"}, 0},
        {"time up before the count", {"listen", "nothing", "--count", "1", "--timeout", "0.2"}, 1},
        {"help", {"--help"}, 0},
        {"no command", {}, 2},
        {"unknown command", {"shout"}, 2},
        {"post without a name", {"post"}, 2},
        {"post with an array", {"post", "n", "[1]"}, 2},
        {"post with broken JSON", {"post", "n", "{\"a\":}"}, 2},
        {"post with null", {"post", "n", "{\"a\":null}"}, 2},
        {"post with bad base64", {"post", "n", "{\"d\":{\"$data\":\"%%\"}}"}, 2},
        {"post with a bad date", {"post", "n", "{\"d\":{\"$date\":\"yesterday\"}}"}, 2},
        {"listen with count 0", {"listen", "--count", "0"}, 2},
        {"listen with a bad timeout", {"listen", "--timeout", "soon"}, 2},
        {"uploader without folder", {"uploader"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.arguments), c.exitCode);
    }
}

TEST(QuilNotify, UploaderAnswersFolderPathRequestsAddressedToIt)
{
    DBusNotificationCenter center;
    Recorder replies(center, {QStringLiteral("quilDuriZoruvoduNotification")});
    QProcess uploader;
    // The space in the folder name shows that the path survives as one argument and comes back
    // unchanged.
    const QString folder = TestSupport::isolatedHome() + QStringLiteral("/for web upload");
    ASSERT_TRUE(startListening(uploader, {QStringLiteral("uploader"), QStringLiteral("--folder"),
                                          folder, QStringLiteral("--count"), QStringLiteral("1"),
                                          QStringLiteral("--timeout"), QStringLiteral("30")}));
    const QVariantMap elsewhere{
        {QStringLiteral("intendedApp"), QStringLiteral("Other.app")},
        {QStringLiteral("senderApp"), QStringLiteral("Quil-RizudEzivi.app")},
        {QStringLiteral("action"), QStringLiteral("getToBeUploadedFolderPath")},
    };
    const QVariantMap otherAction{
        {QStringLiteral("intendedApp"), QStringLiteral("Quil-DuriZoruvodu.app")},
        {QStringLiteral("action"), QStringLiteral("somethingElse")},
    };
    // The addressee differs from the reply's "senderApp" only in letter case and must still match.
    const QVariantMap request{
        {QStringLiteral("intendedApp"), QStringLiteral("quil-durizoruvodu.APP")},
        {QStringLiteral("senderApp"), QStringLiteral("Quil-RizudEzivi.app")},
        {QStringLiteral("action"), QStringLiteral("getToBeUploadedFolderPath")},
        {QStringLiteral("senderClass"), QStringLiteral("NSButton")},
    };
    const QString requestName = QStringLiteral("quilEmailerNotification");
    // The two requests that deserve no answer go first. With --count 1, an answer to either would
    // end the uploader early, and the reply's "context" would not be the third request.
    center.post(requestName, elsewhere);
    center.post(requestName, otherAction);
    center.post(requestName, request);
    ASSERT_TRUE(waitUntilFinished(uploader));
    EXPECT_EQ(uploader.exitCode(), 0);
    ASSERT_TRUE(replies.waitFor(QStringLiteral("quilDuriZoruvoduNotification")));
    ASSERT_EQ(replies.items().size(), 1);
    const QVariantMap expected{
        {QStringLiteral("senderApp"), QStringLiteral("Quil-DuriZoruvodu.app")},
        {QStringLiteral("value"), folder},
        {QStringLiteral("replyToAction"), QStringLiteral("getToBeUploadedFolderPath")},
        {QStringLiteral("context"), request},
    };
    EXPECT_EQ(replies.items().at(0).userInfo, expected);
}

TEST(QuilNotify, NotificationsFromAnotherUsersConnectionAreDropped)
{
    if (const QString why = BusTest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    BusTest::OpenBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    DBusNotificationCenter center(bus.connection());
    ASSERT_TRUE(center.isConnected());
    const QString name = QStringLiteral("quilEmailerNotification");
    Recorder recorder(center, {name});
    // Has to exist before the foreign post, or the centre's message about dropping it would be
    // missed.
    DiagnosticCapture capture;

    QProcess nobody;
    bus.startAsNobody(nobody, toolPath(),
                      {QStringLiteral("post"), name,
                       QStringLiteral(R"({"senderApp":"QUIL-X Share.app","who":"nobody"})")});
    ASSERT_TRUE(nobody.waitForStarted());
    ASSERT_TRUE(waitUntilFinished(nobody));
    // The poster itself succeeds; the drop happens in the receiving centre.
    ASSERT_EQ(nobody.exitCode(), 0) << nobody.readAllStandardError().toStdString();
    EXPECT_TRUE(capture.contains(QStringLiteral("sent by another user (uid 65534)")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();

    QProcess owner;
    // Points the tool at this test's bus instead of the session bus it would otherwise inherit.
    owner.setProcessEnvironment(bus.environment());
    owner.start(toolPath(), {QStringLiteral("post"), name, QStringLiteral(R"({"who":"owner"})")});
    ASSERT_TRUE(owner.waitForStarted());
    ASSERT_TRUE(waitUntilFinished(owner));
    ASSERT_TRUE(recorder.waitFor(name));
    // The foreign post was handled before this one was sent, so a single item proves that it was
    // dropped and not merely late, and that the centre still accepts its own user's posts.
    ASSERT_EQ(recorder.items().size(), 1);
    EXPECT_EQ(recorder.items().at(0).userInfo.value(QStringLiteral("who")),
              QStringLiteral("owner"));
}

} // namespace
