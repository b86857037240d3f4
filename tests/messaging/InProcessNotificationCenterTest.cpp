/*
 * Tests the centre that passes notifications between objects of one process without a bus:
 * delivery, registration and removal of observers, conversion of values and refusal beyond the
 * limits. Posting only queues a notification, so the tests wait on a Recorder until the awaited
 * one arrives, often one that is posted last to show that the earlier ones are done. The final
 * test replaces the process-wide default centre and puts it back.
 */
#include "BusTestSupport.h"

#include "common/TestSupport.h"
#include "messaging/InProcessNotificationCenter.h"
#include "messaging/PlistDBus.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(InProcessNotificationCenter, DeliversOnTheEventLoopNotInsidePost)
{
    InProcessNotificationCenter center;
    Recorder recorder(center, {QStringLiteral("a")});
    ASSERT_TRUE(center.post(QStringLiteral("a"), {{QStringLiteral("k"), 1}}));
    EXPECT_TRUE(recorder.items().isEmpty()); // the poster's own broadcast comes back later
    QVariantMap info;
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("a"), &info));
    EXPECT_EQ(info, (QVariantMap{{QStringLiteral("k"), qlonglong(1)}}));
}

TEST(InProcessNotificationCenter, ObserversGetOnlyTheirNamesAndAnEmptyListGetsAll)
{
    InProcessNotificationCenter center;
    Recorder onlyA(center, {QStringLiteral("a")});
    Recorder aAndB(center, {QStringLiteral("a"), QStringLiteral("b")});
    // Hears all names, so it can also act as the sentinel: "c" is posted last and reaches no other
    // recorder.
    Recorder every(center, {});
    QSignalSpy received(&center, &DistributedNotificationCenter::notificationReceived);
    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("b"));
    center.post(QStringLiteral("c"));
    ASSERT_TRUE(every.waitFor(QStringLiteral("c")));
    EXPECT_EQ(onlyA.names(), QStringList({QStringLiteral("a")}));
    EXPECT_EQ(aAndB.names(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(every.names(),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Counts notifications, not callbacks: the three posts lead to six deliveries, one to onlyA,
    // two to aAndB and three to every.
    EXPECT_EQ(received.count(), 3);
}

TEST(InProcessNotificationCenter, RemovingAnObserverEndsItsRegistrations)
{
    InProcessNotificationCenter center;
    QObject observer;
    QStringList heard;
    center.addObserver(&observer, {QStringLiteral("a"), QStringLiteral("b")},
                       [&](const QString &name, const QVariantMap &) { heard.append(name); });
    Recorder sentinel(center, {QStringLiteral("end")});

    // Ends the registration for this name alone; the one made for "b" in the same addObserver call
    // stays.
    center.removeObserver(&observer, QStringLiteral("a"));
    EXPECT_TRUE(center.isObserved(QStringLiteral("b")));
    EXPECT_FALSE(center.isObserved(QStringLiteral("a")));
    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("b"));
    center.post(QStringLiteral("end"));
    ASSERT_TRUE(sentinel.waitFor(QStringLiteral("end")));
    EXPECT_EQ(heard, QStringList({QStringLiteral("b")}));

    // Without a name, all registrations the observer still has are ended.
    center.removeObserver(&observer);
    EXPECT_FALSE(center.isObserved(QStringLiteral("b")));
    // Forgets the first "end", so that the wait below is for the second.
    sentinel.clear();
    center.post(QStringLiteral("b"));
    center.post(QStringLiteral("end"));
    ASSERT_TRUE(sentinel.waitFor(QStringLiteral("end")));
    EXPECT_EQ(heard, QStringList({QStringLiteral("b")}));
}

TEST(InProcessNotificationCenter, ADestroyedObserverIsNoLongerCalled)
{
    InProcessNotificationCenter center;
    int calls = 0;
    auto observer = std::make_unique<QObject>();
    center.addObserver(observer.get(), QStringLiteral("a"),
                       [&](const QString &, const QVariantMap &) { ++calls; });
    Recorder sentinel(center, {QStringLiteral("a")});
    center.post(QStringLiteral("a"));
    // The notification is already queued at this point, so a check made only when posting would
    // come too early.
    observer.reset(); // between post and delivery
    ASSERT_TRUE(sentinel.waitFor(QStringLiteral("a")));
    EXPECT_EQ(calls, 0);
}

TEST(InProcessNotificationCenter, ACallbackMayRemoveObserversWhileANotificationIsDelivered)
{
    InProcessNotificationCenter center;
    QObject first;
    QObject second;
    int secondCalls = 0;
    // Changes the registrations while the centre is working through them. The second observer was
    // added later and must miss even the notification in progress, hence zero calls.
    center.addObserver(&first, QStringLiteral("a"), [&](const QString &, const QVariantMap &) {
        center.removeObserver(&first);
        center.removeObserver(&second);
    });
    center.addObserver(&second, QStringLiteral("a"),
                       [&](const QString &, const QVariantMap &) { ++secondCalls; });
    Recorder sentinel(center, {QStringLiteral("a")});
    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("a"));
    // The sentinel is registered last and still has to get both notifications, so the removals may
    // not cut the round short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel.items().size() == 2; }, 5000));
    EXPECT_EQ(secondCalls, 0);
}

TEST(InProcessNotificationCenter, DeliversValuesAsTheBusReceiversSeeThem)
{
    InProcessNotificationCenter center;
    Recorder recorder(center, {QStringLiteral("a")});
    DiagnosticCapture capture;
    const QDateTime date(QDate(2024, 5, 1), QTime(14, 30), Qt::OffsetFromUTC, 2 * 3600);
    const QVariantMap sent{
        {QStringLiteral("date"), date},
        {QStringLiteral("int"), 7},
        {QStringLiteral("float"), 1.5f},
        {QStringLiteral("texts"), QStringList{QStringLiteral("x")}},
        {QStringLiteral("point"), QPoint(1, 2)},
    };
    center.post(QStringLiteral("a"), sent);
    QVariantMap info;
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("a"), &info));
    // 14:30 at two hours east is 12:30Z, and whole seconds leave no fraction in the text. The
    // float 1.5 is exact as a double, so plain equality works. The point has no property-list
    // kind: its key is missing and the diagnostic names it.
    const QVariantMap expected{
        {QStringLiteral("date"), QStringLiteral("2024-05-01T12:30:00Z")},
        {QStringLiteral("int"), qlonglong(7)},
        {QStringLiteral("float"), 1.5},
        {QStringLiteral("texts"), QVariantList{QStringLiteral("x")}},
    };
    EXPECT_EQ(info, expected);
    EXPECT_EQ(info.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_TRUE(capture.contains(QStringLiteral("point")));
}

TEST(InProcessNotificationCenter, RefusesNotificationsBeyondTheLimits)
{
    InProcessNotificationCenter center;
    DiagnosticCapture capture;
    QVariant deep = QVariantMap();
    // With a limit of 32, 31 turns around the first empty map give 32 levels. Posted as the user
    // information itself that just fits; placed under another key it is one too many.
    for (int i = 1; i < PlistDBus::kMaxDepth; ++i)
        deep = QVariantMap{{QStringLiteral("k"), deep}};
    EXPECT_TRUE(center.post(QStringLiteral("deep enough"), deep.toMap()));
    EXPECT_FALSE(center.post(QStringLiteral("too deep"), {{QStringLiteral("k"), deep}}));
    // The text alone uses up the whole size limit, so the key and the name push it over.
    EXPECT_FALSE(
        center.post(QStringLiteral("too large"),
                    {{QStringLiteral("k"), QString(PlistDBus::kMaxSize, QLatin1Char('x'))}}));
    EXPECT_TRUE(capture.contains(QStringLiteral("too deep not posted")));
    // Refused notifications do not appear in posted().
    ASSERT_EQ(center.posted().size(), 1);
    EXPECT_EQ(center.posted().at(0).name, QStringLiteral("deep enough"));
}

TEST(DistributedNotificationCenter, ATestCanReplaceTheProcessCentre)
{
    InProcessNotificationCenter center;
    DistributedNotificationCenter::setDefaultCenterForTesting(&center);
    EXPECT_EQ(DistributedNotificationCenter::defaultCenter(), &center);
    // Must happen before center goes out of scope, or the process-wide pointer would be left
    // dangling for later tests.
    DistributedNotificationCenter::setDefaultCenterForTesting(nullptr);
    DistributedNotificationCenter *standard = DistributedNotificationCenter::defaultCenter();
    EXPECT_NE(standard, &center);
    // Asking again gives the same object, so observers and posters that fetch the default centre
    // separately meet on it.
    EXPECT_EQ(DistributedNotificationCenter::defaultCenter(), standard);
}

} // namespace
