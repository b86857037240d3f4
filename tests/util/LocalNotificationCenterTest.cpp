/*
 * Checks who gets called, and on which thread, when a name is posted to the shared notification
 * center. By default a post calls the matching observers before it returns, while
 * Qt::AutoConnection sends a post from another thread through the observer's event loop. The tests
 * share the object returned by defaultCenter(), so each registers local QObjects, whose
 * destruction ends their registrations before the next test starts.
 */
#include "util/LocalNotificationCenter.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

struct Seen
{
    QString name;
    QObject *object = nullptr;
    QVariant userInfo;
};

TEST(LocalNotificationCenter, DeliversToTheObserversOfTheNameBeforePostReturns)
{
    LocalNotificationCenter &center = LocalNotificationCenter::defaultCenter();
    QObject observer;
    QObject sender;
    QList<Seen> seen;
    center.addObserver(&observer, QStringLiteral("first"),
                       [&](QObject *object, const QVariant &info) {
                           seen.append({QStringLiteral("first"), object, info});
                       });
    center.addObserver(&observer, QStringLiteral("second"),
                       [&](QObject *object, const QVariant &info) {
                           seen.append({QStringLiteral("second"), object, info});
                       });

    center.post(QStringLiteral("first"), &sender, QStringLiteral("/photos/a.jpg"));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].name, QStringLiteral("first"));
    EXPECT_EQ(seen[0].object, &sender);
    EXPECT_EQ(seen[0].userInfo, QVariant(QStringLiteral("/photos/a.jpg")));

    // Nobody observes this name, so it must add nothing: the size check below expects two entries,
    // not three.
    center.post(QStringLiteral("unobserved"), &sender);
    center.post(QStringLiteral("second"), nullptr);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].name, QStringLiteral("second"));
    EXPECT_EQ(seen[1].object, nullptr);
    EXPECT_FALSE(seen[1].userInfo.isValid());
}

TEST(LocalNotificationCenter, ARemovedOrDestroyedObserverIsNoLongerCalled)
{
    LocalNotificationCenter &center = LocalNotificationCenter::defaultCenter();
    int removedCalls = 0;
    int destroyedCalls = 0;
    QObject removed;
    auto destroyed = std::make_unique<QObject>();
    center.addObserver(&removed, QStringLiteral("n"),
                       [&](QObject *, const QVariant &) { ++removedCalls; });
    center.addObserver(destroyed.get(), QStringLiteral("n"),
                       [&](QObject *, const QVariant &) { ++destroyedCalls; });
    center.post(QStringLiteral("n"), nullptr);
    center.removeObserver(&removed);
    // No removeObserver call here: destroying the QObject must be enough to end its registration.
    // Both counters then stay at 1 after the second post.
    destroyed.reset();
    center.post(QStringLiteral("n"), nullptr);
    EXPECT_EQ(removedCalls, 1);
    EXPECT_EQ(destroyedCalls, 1);
}

// The folder watcher posts on its own thread; an observer that asks for it is called on its
// own thread, from its event loop, and one with the direct connection on the posting thread.
TEST(LocalNotificationCenter, APostFromAnotherThreadReachesEachObserverOnTheThreadItAskedFor)
{
    LocalNotificationCenter &center = LocalNotificationCenter::defaultCenter();
    QObject observer;
    std::atomic<bool> queuedCalled{false};
    std::thread::id queuedOn;
    std::thread::id directOn;
    center.addObserver(
        &observer, QStringLiteral("fromAThread"),
        [&](QObject *, const QVariant &info) {
            queuedOn = std::this_thread::get_id();
            EXPECT_EQ(info.toMap().value(QStringLiteral("k")), QVariant(7));
            queuedCalled = true;
        },
        Qt::AutoConnection);
    // Without a connection type the observer gets the default, which calls it on the posting
    // thread.
    center.addObserver(&observer, QStringLiteral("fromAThread"),
                       [&](QObject *, const QVariant &) { directOn = std::this_thread::get_id(); });

    std::thread::id posterId;
    std::thread poster([&] {
        posterId = std::this_thread::get_id();
        center.post(QStringLiteral("fromAThread"), nullptr, QVariantMap{{QStringLiteral("k"), 7}});
    });
    // Joining first makes it sound to read directOn and posterId, which the poster thread wrote
    // without a lock. This thread has not run its event loop since the post, so the queued call
    // must still be pending.
    poster.join();
    EXPECT_EQ(directOn, posterId);
    EXPECT_FALSE(queuedCalled) << "queued onto the observer's thread, not called from the poster";
    // qWaitFor processes events, which lets the queued call run. It is an ASSERT because queuedOn
    // means nothing until the callback has stored it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queuedCalled.load(); }, 5000));
    EXPECT_EQ(queuedOn, std::this_thread::get_id());
}

} // namespace
