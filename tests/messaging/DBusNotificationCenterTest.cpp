/*
 * Sends notifications over a real message bus and checks which of them a DBusNotificationCenter
 * hands to its observers, in what form and in what order. Most tests share a fixture in which a
 * second connection, the peer, writes raw messages, a recorder registered with the centre collects
 * the deliveries, and a sentinel sent last tells when the earlier ones have been dealt with.
 * Refusals are checked through captured diagnostics as well as by absence. The last tests decode
 * caught messages directly under tight limits, and use a separate bus to send as another user.
 */
#include "BusTestSupport.h"

#include "common/TestSupport.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/PlistDBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <unistd.h>

namespace {

const QString kName = QStringLiteral("quilTestNotification");
const QString kSentinel = QStringLiteral("quilTestSentinel");

// Wraps a value in one D-Bus variant layer, so that it travels with the exact type given, a uchar
// as a byte for instance. Calls can be stacked to get variants inside variants.
QVariant variant(const QVariant &inner)
{
    return QVariant::fromValue(QDBusVariant(inner));
}

// A structure (is), which has no property-list kind.
QVariant structure()
{
    QDBusArgument arg;
    arg.beginStructure();
    arg << 1 << QStringLiteral("x");
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// A dictionary keyed by integers, which has no property-list kind either.
QVariant integerKeyedMap()
{
    QDBusArgument arg;
    // Key and value types are declared before the first entry and give the signature a{iv}, which
    // the test of dropped notifications looks for as "sa{iv}" after the name.
    arg.beginMap(QMetaType::fromType<int>(), QMetaType::fromType<QDBusVariant>());
    arg.beginMapEntry();
    arg << 1 << QDBusVariant(QStringLiteral("x"));
    arg.endMapEntry();
    arg.endMap();
    return QVariant::fromValue(arg);
}

// Catches the raw Notification signals on a connection.
class MessageCatcher : public QObject
{
    Q_OBJECT

public:
    explicit MessageCatcher(const QDBusConnection &connection)
        : fConnection(connection)
    {
        // The empty service name matches signals from any sender; path, interface and member
        // narrow the match to notifications.
        fConnection.connect(QString(), QStringLiteral("/quil/DistributedNotificationCenter"),
                            QStringLiteral("quil.DistributedNotificationCenter"),
                            QStringLiteral("Notification"), this, SLOT(onMessage(QDBusMessage)));
        // A round trip, so the match rule is in place before anything is sent.
        fConnection.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    }

    // Kept whole in order of arrival, because a test needs both the signature and the arguments to
    // decode a message itself.
    QList<QDBusMessage> messages;

public slots:
    void onMessage(const QDBusMessage &message) { messages.append(message); }

private:
    QDBusConnection fConnection;
};

// Asks the bus on connection, without running the event loop, until name has left it.
bool waitUntilGone(const QDBusConnection &connection, const QString &name)
{
    // Bounds the polling to ten seconds. A false result means that the bus never confirmed the
    // name as gone within that time.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << name;
        // QDBus::Block waits for the reply without entering the event loop, so a notification
        // queued for a centre stays unhandled meanwhile.
        const QDBusMessage reply = connection.call(call, QDBus::Block);
        // An error reply does not count as gone; the loop simply asks again.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).toBool())
            return true;
    }
    return false;
}

class DBusCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so without a bus no test goes
        // on to use a dead connection.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
        fPeer = BusTest::otherConnection(QStringLiteral("peer"));
        ASSERT_TRUE(fPeer.isConnected());
    }
    // Gives up the name "peer" so that the next test can open a new connection under it. Qt closes
    // the connection itself only when the last handle, such as fPeer, is gone.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("peer")); }

    // Sends a raw notification from the peer, then a good sentinel, and waits for the sentinel:
    // the bus keeps one connection's messages in order, so by then the first has been handled.
    void sendThenSentinel(const QVariantList &arguments)
    {
        // A fatal assertion here leaves only this helper, not the calling test, whose own checks
        // still run afterwards.
        ASSERT_TRUE(BusTest::sendRaw(fPeer, arguments));
        ASSERT_TRUE(BusTest::sendRaw(fPeer, {kSentinel, QVariant(QVariantMap())}));
        ASSERT_TRUE(fRecorder.waitFor(kSentinel));
    }

    // Returns the user information of the first recorded kName. An empty map can also mean that
    // nothing arrived, so a test that expects an empty map has to check the recorded names too.
    QVariantMap receivedUserInfo() const
    {
        for (const Recorder::Item &item : fRecorder.items())
            if (item.name == kName)
                return item.userInfo;
        return {};
    }

    DBusNotificationCenter fCenter;
    // Must be declared after fCenter: members are built in this order and destroyed in reverse, so
    // the centre exists for as long as the recorder does.
    Recorder fRecorder{fCenter, {kName, kSentinel}};
    // An unconnected placeholder until SetUp assigns the real connection.
    QDBusConnection fPeer{QString()};
};

// Posts through the centre itself instead of the peer, so each value passes through both the
// sending and the receiving side.
TEST_F(DBusCenterTest, APosterHearsItsOwnBroadcastWithEveryValueKind)
{
    // 14:30:15.250 at 7200 seconds east of UTC is 12:30:15.250Z, so the text checked below shows
    // that the offset is applied and the milliseconds are kept.
    const QDateTime date(QDate(2024, 5, 1), QTime(14, 30, 15, 250), Qt::OffsetFromUTC, 7200);
    const QVariantMap nested{{QStringLiteral("inner"), QVariantList{1, QStringLiteral("two")}}};
    // Edge values stand beside plain ones: empty text and data, the ends of the integer ranges,
    // 5,000,000,000, which needs more than 32 bits, and 2.0, which must stay a real. The data
    // holds a zero byte, hence its explicit length of 3.
    const QVariantMap sent{
        {QStringLiteral("text"), QStringLiteral("Grüße \"quoted\"\n")},
        {QStringLiteral("empty text"), QString()},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("int"), -5},
        {QStringLiteral("int32 max"), std::numeric_limits<qint32>::max()},
        {QStringLiteral("int64"), qlonglong(5'000'000'000)},
        {QStringLiteral("int64 min"), std::numeric_limits<qlonglong>::min()},
        {QStringLiteral("real"), 2.0},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("empty data"), QByteArray()},
        {QStringLiteral("date"), date},
        {QStringLiteral("array"), QVariantList{true, 1.5, QVariantList{}, QVariantMap{}}},
        {QStringLiteral("dict"), nested},
    };
    ASSERT_TRUE(fCenter.post(kName, sent));
    ASSERT_TRUE(fRecorder.waitFor(kName));
    QVariantMap expected = PlistDBus::normalized(sent);
    // Checks the date against a fixed text, since a mistake made alike by normalized and by the
    // centre would pass the comparison of the two maps.
    EXPECT_EQ(expected.value(QStringLiteral("date")), QStringLiteral("2024-05-01T12:30:15.250Z"));
    const QVariantMap received = receivedUserInfo();
    EXPECT_EQ(received, expected);
    // QVariant equality converts between numbers, so check the kinds too.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(received.value(it.key()).typeId(), it.value().typeId());
    }
}

TEST_F(DBusCenterTest, IntegersOfEveryWidthArrive)
{
    // Each integer travels in its own width and should arrive as a qlonglong. The largest uint64,
    // 18446744073709551615, does not fit one, so its key is expected to be missing, while 42 of
    // the same type is kept.
    struct Case
    {
        // Doubles as the key in the user information, so it must differ from case to case.
        const char *key;
        QVariant sent;
        QVariant expected; // invalid: absent
    } cases[] = {
        {"y byte", variant(QVariant::fromValue<uchar>(200)), qlonglong(200)},
        {"n int16", variant(QVariant::fromValue<short>(-300)), qlonglong(-300)},
        {"q uint16", variant(QVariant::fromValue<ushort>(65535)), qlonglong(65535)},
        {"i int32", variant(QVariant::fromValue<int>(-70000)), qlonglong(-70000)},
        {"u uint32", variant(QVariant::fromValue<uint>(4'000'000'000u)), qlonglong(4'000'000'000)},
        {"x int64", variant(QVariant::fromValue<qlonglong>(-(qlonglong(1) << 40))),
         -(qlonglong(1) << 40)},
        {"t uint64", variant(QVariant::fromValue<qulonglong>(42)), qlonglong(42)},
        {"t beyond int64", variant(QVariant::fromValue<qulonglong>(~qulonglong(0))), QVariant()},
        {"v in v", variant(variant(variant(QVariant::fromValue<short>(9)))), qlonglong(9)},
        {"ai array", variant(QVariant::fromValue(QList<int>{1, 2})),
         QVariantList{qlonglong(1), qlonglong(2)}},
    };
    QVariantMap userInfo;
    for (const Case &c : cases)
        userInfo.insert(QString::fromLatin1(c.key), c.sent);
    // All cases share one notification, which also shows that the value out of range does not take
    // the others with it.
    sendThenSentinel({kName, QVariant(userInfo)});
    const QVariantMap received = receivedUserInfo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // For a missing key value() returns an invalid QVariant, which equals the invalid one
        // expected, so absence needs no separate check.
        const QVariant got = received.value(QString::fromLatin1(c.key));
        EXPECT_EQ(got, c.expected);
        if (c.expected.typeId() == QMetaType::LongLong) {
            EXPECT_EQ(got.typeId(), QMetaType::LongLong);
        }
    }
}

TEST_F(DBusCenterTest, ValuesOfUnexpectedTypesAreAbsentAndTheRestArrives)
{
    QDBusArgument dictOfTexts; // a{ss}: another value type, still text keys
    dictOfTexts << QMap<QString, QString>{{QStringLiteral("k"), QStringLiteral("v")}};
    const QVariantMap userInfo{
        {QStringLiteral("good"), variant(QStringLiteral("kept"))},
        {QStringLiteral("object path"), variant(QVariant::fromValue(QDBusObjectPath("/x")))},
        {QStringLiteral("signature"), variant(QVariant::fromValue(QDBusSignature("s")))},
        {QStringLiteral("structure"), variant(structure())},
        {QStringLiteral("int keys"), variant(integerKeyedMap())},
        {QStringLiteral("array with a bad element"),
         QVariant(QVariantList{1, QVariant::fromValue(QDBusObjectPath("/y")), 3})},
        {QStringLiteral("text dict"), variant(QVariant::fromValue(dictOfTexts))},
        {QStringLiteral("texts"), variant(QStringList{QStringLiteral("a"), QStringLiteral("b")})},
    };
    sendThenSentinel({kName, QVariant(userInfo)});
    // Only the offending part is lost. The object path, signature, structure and integer-keyed map
    // disappear with their keys, whereas the array drops its middle element and keeps 1 and 3 in
    // order. The typed containers a{ss} and as arrive as an ordinary map and list.
    const QVariantMap expected{
        {QStringLiteral("good"), QStringLiteral("kept")},
        {QStringLiteral("array with a bad element"), QVariantList{qlonglong(1), qlonglong(3)}},
        {QStringLiteral("text dict"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}},
        {QStringLiteral("texts"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
    };
    EXPECT_EQ(receivedUserInfo(), expected);
}

TEST_F(DBusCenterTest, HostileNotificationsAreDroppedAndTheNextGoodOneArrives)
{
    // 32 arrays inside the user information make 33 levels; the bus lets them pass because
    // no variant stands between the arrays.
    BusTest::registerNested<PlistDBus::kMaxDepth>();
    // Qt can marshal a type of one's own only once it is registered with D-Bus, so the
    // registration above has to come before this value is sent.
    const QVariantMap tooDeep{
        {QStringLiteral("k"), QVariant::fromValue(BusTest::nestedValue<PlistDBus::kMaxDepth>())}};
    // 10 * 1024 * 1024 one-byte letters are 10485760 bytes, ten times the 1048576 named in the
    // expected diagnostic.
    const QVariantMap tenMegabytes{
        {QStringLiteral("big"), QString(10 * 1024 * 1024, QLatin1Char('x'))}};
    struct Case
    {
        const char *what;
        QVariantList arguments;
        // Text the captured diagnostics must contain, so a message dropped for a different reason
        // fails the case.
        const char *diagnostic;
    } cases[] = {
        {"name only", {kName}, "unexpected signature \"s\""},
        {"integer first", {42, QVariant(QVariantMap())}, "unexpected signature \"ia{sv}\""},
        {"extra argument", {kName, QVariant(QVariantMap()), kName}, "unexpected signature"},
        {"array instead of dictionary", {kName, QVariant(QVariantList{1})}, "\"sav\""},
        {"integer-keyed dictionary", {kName, integerKeyedMap()}, "\"sa{iv}\""},
        {"nested deeper than 32", {kName, QVariant(tooDeep)}, "nested deeper than 32 levels"},
        {"10 MB text", {kName, QVariant(tenMegabytes)}, "larger than 1048576 bytes"},
        {"10 MB key",
         {kName, QVariant(QVariantMap{{QString(10 * 1024 * 1024, QLatin1Char('k')), variant(1)}})},
         "larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a diagnostic from an earlier one cannot satisfy the
        // check. The centre, by contrast, stays the same throughout and has to survive every case.
        DiagnosticCapture capture;
        fRecorder.clear();
        sendThenSentinel(c.arguments);
        // Exactly one item: nothing came of the bad message, and the sentinel after it was
        // delivered.
        EXPECT_EQ(fRecorder.names(), QStringList({kSentinel}));
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.diagnostic)))
            << capture.lines().join('\n').toStdString();
    }
}

TEST_F(DBusCenterTest, ANotificationTheBusRefusesLeavesTheCentreWorking)
{
    // Variants between the arrays: deeper than the bus itself accepts, so the bus cuts off the
    // sender; the centre never sees it and goes on.
    QVariant tooDeep = QVariantList();
    // Forty turns around the first empty list give 41 arrays. Elements of a QVariantList travel
    // inside variants, so arrays and variants together exceed the 64 levels that D-Bus allows in a
    // message.
    for (int i = 0; i < 40; ++i)
        tooDeep = QVariantList{tooDeep};
    // Uses a connection of its own because the bus closes it; sent from fPeer, the message would
    // leave nothing to send the sentinel with.
    QDBusConnection rogue = BusTest::otherConnection(QStringLiteral("rogue"));
    // Sending is expected to succeed here. The refusal shows only afterwards, when the connection
    // is lost.
    ASSERT_TRUE(
        BusTest::sendRaw(rogue, {kName, QVariant(QVariantMap{{QStringLiteral("k"), tooDeep}})}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rogue.isConnected(); }));
    QDBusConnection::disconnectFromBus(QStringLiteral("rogue"));
    sendThenSentinel({kName, QVariant(QVariantMap())});
    // The single kName is the peer's good notification; a second one would mean that the rogue's
    // had got through.
    EXPECT_EQ(fRecorder.names(), QStringList({kName, kSentinel}));
    EXPECT_EQ(receivedUserInfo(), QVariantMap());
}

TEST_F(DBusCenterTest, NestingUpToTheLimitArrives)
{
    QVariant deep = QVariantList();
    // With a limit of 32 the loop runs for i from 2 to 31, which is 30 turns. The first empty list
    // makes 31 arrays, and the user information around them is the 32nd level.
    for (int i = 2; i < PlistDBus::kMaxDepth; ++i) // 31 arrays inside the user information
        deep = QVariantList{deep};
    const QVariantMap userInfo{{QStringLiteral("k"), deep}};
    // Guards the arithmetic above: a shallower value would arrive too, and the test would no
    // longer touch the limit.
    ASSERT_EQ(PlistDBus::depthOf(userInfo), PlistDBus::kMaxDepth);
    sendThenSentinel({kName, QVariant(userInfo)});
    EXPECT_EQ(receivedUserInfo(), userInfo);
}

TEST_F(DBusCenterTest, NotificationsFromAnotherUserAreDropped)
{
    // Seam: the bus is asked who sent each notification; here it says another user did.
    fCenter.setOwnUidForTesting(::geteuid() + 1);
    DiagnosticCapture capture;
    // No sentinel here, because it would be dropped as well while the pretended uid is in force.
    // The diagnostic tells instead when the notification has been judged.
    ASSERT_TRUE(BusTest::sendRaw(fPeer, {kName, QVariant(QVariantMap())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains(QStringLiteral("another user")); }));
    // Must not come before the wait above, or the first notification could still be judged by the
    // real uid and accepted.
    fCenter.setOwnUidForTesting(::geteuid());
    sendThenSentinel({kName, QVariant(QVariantMap{{QStringLiteral("k"), variant(1)}})});
    EXPECT_EQ(fRecorder.names(), QStringList({kName, kSentinel}));
    // The value 1 identifies the second notification, since the first carried an empty map.
    EXPECT_EQ(receivedUserInfo(), (QVariantMap{{QStringLiteral("k"), qlonglong(1)}}));
}

TEST_F(DBusCenterTest, HandOffsFromSendersThatLeaveAtOnceAllArriveInOrder)
{
    // gdbus emit connects, sends and leaves the bus: the centre may not even have looked at the
    // connection before it is gone.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        << "needs gdbus (libglib2.0-bin)";
    struct Case
    {
        const char *what;
        bool busy; // the event loop does not run until each sender has left
    } cases[] = {
        {"the station busy while each one sends", true},
        {"the station listening while they send", false},
    };
    constexpr int kCount = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fRecorder.clear();
        // Each turn is a process and a bus connection of its own, and the next starts only after
        // the last has exited, so 0 to 19 is the order of sending.
        for (int i = 0; i < kCount; ++i) {
            QProcess sender;
            BusTest::startGdbusEmit(sender, kName,
                                    QStringLiteral("{'senderApp': <'QUIL-X Share.app'>, "
                                                   "'customerIDNumber': <'AB_12_3.jpg'>, "
                                                   "'n': <%1>}")
                                        .arg(i));
            ASSERT_TRUE(sender.waitForStarted());
            // waitForFinished blocks without running the test's event loop, so the centre handles
            // nothing until the sender has left. qWaitFor keeps the loop running, so handling may
            // start while the sender is still there.
            if (c.busy) {
                ASSERT_TRUE(sender.waitForFinished(30000));
            } else {
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return sender.state() == QProcess::NotRunning; }, 30000));
            }
            ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
        }
        (void)QTest::qWaitFor([&] { return fRecorder.items().size() >= kCount; }, 10000);
        // If the wait above timed out, the comparison below fails and shows which numbers came and
        // in what order.
        QVariantList numbers;
        for (const Recorder::Item &item : fRecorder.items())
            numbers.append(item.userInfo.value(QStringLiteral("n")));
        QVariantList expected;
        for (int i = 0; i < kCount; ++i)
            expected.append(qlonglong(i));
        EXPECT_EQ(numbers, expected);
    }
}

TEST_F(DBusCenterTest, ASenderThatLeftBeforeItsUserWasLearntIsJudgedByTheBussUser)
{
    struct Case
    {
        const char *what;
        bool standIn; // false: the test's own bus, whose daemon runs as this user
        // Used only when standIn is set; empty then means that the user of the bus daemon cannot
        // be found out.
        std::optional<uint> busUid;
        bool accepted;
        const char *diagnostic;
    } cases[] = {
        {"a bus of this user", false, std::nullopt, true, "accepted"},
        {"a bus of another user", true, ::geteuid() + 1, false, "dropped"},
        {"a bus whose user is unknown", true, std::nullopt, false, "dropped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DBusNotificationCenter center;
        if (c.standIn)
            center.setBusDaemonUidForTesting(c.busUid);
        Recorder recorder(center, {kName, kSentinel});
        DiagnosticCapture capture;
        QString leaverName;
        {
            // The centre's event loop does not run until the sender has left the bus, so
            // the bus can no longer name its user when the centre asks.
            const QDBusConnection leaver = BusTest::otherConnection(QStringLiteral("leaver"));
            ASSERT_TRUE(leaver.isConnected());
            // Taken while still connected, because the name is needed later to ask the bus about
            // it and to recognise the diagnostic.
            leaverName = leaver.baseService();
            ASSERT_TRUE(BusTest::sendRaw(leaver, {kName, QVariant(QVariantMap())}));
            // A round trip after the send, so the notification has reached the bus before the
            // connection is closed.
            ASSERT_TRUE(BusTest::pingBus(leaver));
        }
        // The handle went out of scope with the block above, so giving up the name now closes the
        // connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("leaver"));
        // Asks through fPeer, since the leaver can no longer ask, and blocks without the event
        // loop, so the centre's judgement stays pending until the name is gone.
        ASSERT_TRUE(waitUntilGone(fPeer, leaverName));
        ASSERT_TRUE(BusTest::sendRaw(fPeer, {kSentinel, QVariant(QVariantMap())}));
        ASSERT_TRUE(recorder.waitFor(kSentinel));
        EXPECT_EQ(recorder.names(),
                  c.accepted ? QStringList({kName, kSentinel}) : QStringList({kSentinel}));
        // Includes the leaver's unique name, so a verdict on the peer that sends the sentinel
        // cannot match.
        const QString line =
            QStringLiteral("Notification from %1 %2").arg(leaverName, c.diagnostic);
        EXPECT_TRUE(capture.contains(line)) << capture.lines().join('\n').toStdString();
    }
}

TEST_F(DBusCenterTest, UnobservedNamesAreNotDelivered)
{
    // A well-formed notification that the recorder did not register for; the sentinel shows that
    // its turn has passed when the names are compared.
    sendThenSentinel({QStringLiteral("somethingElse"), QVariant(QVariantMap())});
    EXPECT_EQ(fRecorder.names(), QStringList({kSentinel}));
}

// Catches real messages from the bus and passes them to PlistDBus::decode by hand, because the
// limits are an argument there and can be set small enough to test each edge.
TEST(DBusCenterLimits, TheDepthAndSizeLimitsAreJudgedOnReceipt)
{
    // The reader with tighter limits shows where exactly a limit cuts.
    struct Case
    {
        const char *what;
        QVariantMap userInfo;
        // Greatest depth first, then greatest size in bytes. The user information is level 1, so a
        // map inside it makes 2 and a list within a list makes 3; variants add no level. With 4
        // bytes for name and key, six letters reach exactly 10 and pass, while seven make 11 and
        // fail.
        PlistDBus::Limits limits;
        bool ok;
    } cases[] = {
        {"depth 2 of 2", {{QStringLiteral("k"), QVariantMap{}}}, {2, 1000}, true},
        {"depth 3 of 2", {{QStringLiteral("k"), QVariantList{QVariantList{}}}}, {2, 1000}, false},
        {"depth 3 of 2 through nested variants",
         {{QStringLiteral("k"), variant(variant(QVariantList{variant(QVariantList{})}))}},
         {2, 1000},
         false},
        {"10 bytes of 10", {{QStringLiteral("k"), QStringLiteral("abcdef")}}, {32, 10}, true},
        {"11 bytes of 10", {{QStringLiteral("k"), QStringLiteral("abcdefg")}}, {32, 10}, false},
        {"data counts", {{QStringLiteral("k"), QByteArray(7, 'x')}}, {32, 10}, false},
    };
    MessageCatcher catcher(QDBusConnection::sessionBus());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the wait below would end at once and the previous case's message would be
        // decoded again.
        catcher.messages.clear();
        // name "nnn" and key "k" make 4 bytes
        ASSERT_TRUE(BusTest::sendRaw(QDBusConnection::sessionBus(),
                                     {QStringLiteral("nnn"), QVariant(c.userInfo)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.messages.isEmpty(); }));
        const QDBusMessage &m = catcher.messages.constFirst();
        const PlistDBus::Decoded decoded =
            PlistDBus::decode(m.signature(), m.arguments(), c.limits);
        EXPECT_EQ(decoded.ok, c.ok) << decoded.error.toStdString();
        // Holds for the refused cases too: the name is available even when the user information
        // breaks a limit.
        EXPECT_EQ(decoded.name, QStringLiteral("nnn"));
    }
}

TEST(DBusCenterOnOpenBus, AnotherUserIsRefusedWhileConnectedAndAfterLeavingOnceItsUserIsKnown)
{
    if (const QString why = BusTest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        << "needs gdbus (libglib2.0-bin)";

    // Declared before the centre, so the bus is destroyed after everything that uses its
    // connection.
    BusTest::OpenBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    DBusNotificationCenter center(bus.connection());
    ASSERT_TRUE(center.isConnected());
    Recorder recorder(center, {kName, kSentinel});
    DiagnosticCapture capture;

    QProcess nobody;
    bus.startAsNobody(nobody, BusTest::busPeerPath(), {kName});
    ASSERT_TRUE(nobody.waitForStarted());
    // Runs the event loop until a whole line is there or the process has ended. After a timeout or
    // an early exit the result may be empty, which the checks on it then report.
    const auto readLine = [&nobody] {
        (void)QTest::qWaitFor(
            [&] { return nobody.canReadLine() || nobody.state() == QProcess::NotRunning; }, 30000);
        return nobody.readLine().trimmed();
    };
    ASSERT_TRUE(readLine().startsWith(':')) << nobody.readAllStandardError().toStdString();

    // While the peer is connected, the bus names its user.
    nobody.write("while connected\n");
    ASSERT_EQ(readLine(), QByteArray("sent"));
    // Also prepares the next step: once this diagnostic is there, the centre has learnt the peer's
    // uid, which it can no longer ask for after the peer has left.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return capture.contains(QStringLiteral("sent by another user (uid 65534)"));
    })) << capture.lines().join(QLatin1Char('\n')).toStdString();

    // The next one is looked at only once the peer has left: the user learnt before still
    // holds.
    nobody.write("after leaving\n");
    nobody.closeWriteChannel();
    // Blocks without the event loop, so the second notification stays unhandled until the peer has
    // exited.
    ASSERT_TRUE(nobody.waitForFinished(30000));
    ASSERT_EQ(nobody.exitCode(), 0) << nobody.readAllStandardError().toStdString();

    // The station's own user gets through even from a sender that leaves at once.
    QProcess owner;
    BusTest::startGdbusEmit(owner, kSentinel, QStringLiteral("{'senderApp': <'owner'>}"),
                            bus.address());
    ASSERT_TRUE(owner.waitForFinished(30000));
    ASSERT_EQ(owner.exitCode(), 0) << owner.readAllStandardError().toStdString();
    ASSERT_TRUE(recorder.waitFor(kSentinel));
    // The peer had exited before the owner started, so both its notifications came before the
    // sentinel, and neither may appear here.
    EXPECT_EQ(recorder.names(), QStringList({kSentinel}));
}

} // namespace

#include "DBusNotificationCenterTest.moc"
