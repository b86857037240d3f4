#include "settings/SettingsStore.h"

#include "SettingsTestHelpers.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kDeadlineMs = 10000;

// Plays a slow disk: every save of the store stops before its disk work until it is let
// through, and the thread each save ran on is noted. The gate stays with the store's hook, so a
// save still on its way when the test ends finds it open.
class SlowDisk
{
public:
    explicit SlowDisk(SettingsStore &store)
        : fGate(std::make_shared<Gate>())
    {
        store.setSaveHookForTesting([gate = fGate] { gate->arrive(); });
    }
    ~SlowDisk() { open(); }
    SlowDisk(const SlowDisk &) = delete;
    SlowDisk &operator=(const SlowDisk &) = delete;

    // Runs the event loop until count saves have reached the disk (stopped or let through).
    bool waitForSaves(int count)
    {
        return QTest::qWaitFor([&] { return int(threads().size()) >= count; }, kDeadlineMs);
    }
    // Lets every save through, now and from now on.
    void open()
    {
        {
            std::lock_guard lock(fGate->mutex);
            fGate->open = true;
        }
        fGate->changed.notify_all();
    }
    // Lets the saves that stand at the gate through, and stops the later ones again.
    void letThrough()
    {
        {
            std::lock_guard lock(fGate->mutex);
            fGate->letThrough = int(fGate->threads.size());
        }
        fGate->changed.notify_all();
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(fGate->mutex);
        return fGate->threads;
    }

private:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::thread::id> threads;
        int letThrough = 0;
        bool open = false;

        void arrive()
        {
            std::unique_lock lock(mutex);
            threads.push_back(std::this_thread::get_id());
            const int number = int(threads.size());
            // Bounded, so a broken store fails the test instead of hanging it.
            changed.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                             [&] { return open || number <= letThrough; });
        }
    };
    std::shared_ptr<Gate> fGate;
};

class BackgroundSaveTest : public ::testing::Test
{
protected:
    QTemporaryDir fDir;
    QString fPath;
    const std::thread::id fMainThread = std::this_thread::get_id();

    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fPath = fDir.filePath(QStringLiteral("config/Quil-RizudEzivi.plist"));
    }

    QVariantMap onDisk() const { return PropertyList::readFile(fPath).toMap(); }

    bool waitForDisk(const QVariantMap &expected) const
    {
        return QTest::qWaitFor([&] { return onDisk() == expected; }, kDeadlineMs);
    }
};

// Every text value key took on valueChanged, in order.
class ValueLog
{
public:
    ValueLog(SettingsStore &store, const QString &key)
    {
        QObject::connect(&store, &SettingsStore::valueChanged, &fContext,
                         [this, &store, key](const QString &changed) {
                             if (changed == key)
                                 values.append(store.stringForKey(key));
                         });
    }
    QStringList values;

private:
    QObject fContext;
};

TEST_F(BackgroundSaveTest, SavesRunOffTheOwningThreadWhileReadsAndChangesGoOn)
{
    struct Case
    {
        const char *name;
        bool request; // synchronizeSoon() or the store's own save timer
    };
    const Case cases[] = {{"asked for", true}, {"by itself", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(fPath);
        SettingsStore store(fPath);
        SlowDisk disk(store);
        store.setObject(QStringLiteral("typed"), QStringLiteral("email"));
        if (c.request)
            store.synchronizeSoon();
        ASSERT_TRUE(disk.waitForSaves(1));

        // The save stands before the disk, and this thread is free.
        EXPECT_NE(disk.threads().at(0), fMainThread);
        EXPECT_EQ(store.stringForKey(QStringLiteral("email")), QStringLiteral("typed"));
        store.setObject(QStringLiteral("0601020304"), QStringLiteral("mobile"));
        EXPECT_EQ(store.stringForKey(QStringLiteral("mobile")), QStringLiteral("0601020304"));
        EXPECT_FALSE(QFileInfo::exists(fPath));

        disk.open();
        EXPECT_TRUE(waitForDisk({{QStringLiteral("email"), QStringLiteral("typed")},
                                 {QStringLiteral("mobile"), QStringLiteral("0601020304")}}));
        for (const std::thread::id &thread : disk.threads())
            EXPECT_NE(thread, fMainThread);
    }
}

TEST_F(BackgroundSaveTest, ChangeMadeWhileASaveRunsIsKeptAndSavedByTheNextOne)
{
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("old"), QStringLiteral("k"));
    store.setObject(QStringLiteral("saved"), QStringLiteral("gone"));
    ASSERT_TRUE(store.synchronize());

    SlowDisk disk(store);
    ValueLog log(store, QStringLiteral("k"));
    store.setObject(QStringLiteral("first"), QStringLiteral("k"));
    store.synchronizeSoon();
    ASSERT_TRUE(disk.waitForSaves(1));
    // While the first save runs: the key it carries changes again, one is added, one removed.
    store.setObject(QStringLiteral("second"), QStringLiteral("k"));
    store.setObject(QStringLiteral("y"), QStringLiteral("late"));
    store.removeObjectForKey(QStringLiteral("gone"));
    store.synchronizeSoon();

    // The first save's outcome leaves the newer value alone.
    disk.letThrough();
    ASSERT_TRUE(disk.waitForSaves(2));
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("second"));
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("first")},
                                     {QStringLiteral("gone"), QStringLiteral("saved")}}));

    disk.open();
    const QVariantMap expected{{QStringLiteral("k"), QStringLiteral("second")},
                               {QStringLiteral("late"), QStringLiteral("y")}};
    EXPECT_TRUE(waitForDisk(expected));
    EXPECT_EQ(store.persistentDomain(), expected);
    EXPECT_EQ(log.values, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(BackgroundSaveTest, SynchronizeAfterRequestsReturnsWithEverythingOnDisk)
{
    SettingsStore store(fPath);
    SlowDisk disk(store);
    store.setInteger(1, QStringLiteral("a"));
    store.synchronizeSoon();
    ASSERT_TRUE(disk.waitForSaves(1));
    store.setInteger(2, QStringLiteral("a"));
    store.setBool(true, QStringLiteral("b"));
    store.synchronizeSoon();
    store.setObject(QStringLiteral("c"), QStringLiteral("c"));

    disk.open();
    ASSERT_TRUE(store.synchronize());
    // No event has run since: synchronize() itself waited for the save under way and the rest.
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("a"), qlonglong(2)},
                                     {QStringLiteral("b"), true},
                                     {QStringLiteral("c"), QStringLiteral("c")}}));
    for (const std::thread::id &thread : disk.threads())
        EXPECT_NE(thread, fMainThread);
}

TEST_F(BackgroundSaveTest, QuittingWaitsForTheSaveUnderWayAndSavesTheRest)
{
    struct Case
    {
        const char *name;
        bool quitApplication; // else the store goes
    };
    const Case cases[] = {{"application quits", true}, {"store goes", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(fPath);
        auto store = std::make_unique<SettingsStore>(fPath);
        SlowDisk disk(*store);
        store->setObject(QStringLiteral("v"), QStringLiteral("k"));
        store->synchronizeSoon();
        ASSERT_TRUE(disk.waitForSaves(1));
        store->setObject(QStringLiteral("w"), QStringLiteral("late"));

        // Let through just before the quit, so the save is still on its way while it happens.
        disk.open();
        if (c.quitApplication) {
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
        } else {
            store.reset();
        }
        EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")},
                                         {QStringLiteral("late"), QStringLiteral("w")}}));
    }
}

TEST_F(BackgroundSaveTest, RefusedKeysComeBackToTheirSavedValuesUnlessChangedDuringTheSave)
{
    // Settings that leave about 90 KB of room below the limit.
    QVariantMap expected = largeValues("v", 139, 120000);
    ASSERT_TRUE(TestSupport::writeFile(fPath, PropertyList::toXml(expected)));
    const qint64 room = PropertyList::kMaxDocumentSize - QFileInfo(fPath).size();
    ASSERT_GT(room, 10000);
    ASSERT_LT(room, 120000);
    const QString large(room + 1000, QLatin1Char('l'));

    SettingsStore store(fPath);
    QSignalSpy spy(&store, &SettingsStore::valueChanged);

    // Asked for without waiting: the refusal comes back through the event loop.
    {
        DiagnosticCapture capture;
        store.setObject(large, QStringLiteral("large"));
        store.setObject(QStringLiteral("fits"), QStringLiteral("small"));
        spy.clear();
        store.synchronizeSoon();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.isEmpty(); }, kDeadlineMs));
        EXPECT_FALSE(store.objectForKey(QStringLiteral("large")).isValid());
        EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("large"));
        EXPECT_TRUE(capture.contains(QStringLiteral("Settings large not saved")))
            << capture.lines().join(QLatin1Char('\n')).toStdString();
        expected.insert(QStringLiteral("small"), QStringLiteral("fits"));
        EXPECT_EQ(onDisk(), expected);
    }

    // A refused key given a new value while the refusing save ran keeps the new value, and
    // synchronize() answers the refusal of the save it waited for.
    {
        SlowDisk disk(store);
        DiagnosticCapture capture;
        store.setObject(large, QStringLiteral("large"));
        store.setObject(large, QStringLiteral("again"));
        store.synchronizeSoon();
        ASSERT_TRUE(disk.waitForSaves(1));
        store.setObject(QStringLiteral("short now"), QStringLiteral("again"));
        spy.clear();
        disk.open();
        EXPECT_FALSE(store.synchronize());
        EXPECT_TRUE(capture.contains(QStringLiteral("Settings again, large not saved")))
            << capture.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(store.objectForKey(QStringLiteral("large")).isValid());
        EXPECT_EQ(store.stringForKey(QStringLiteral("again")), QStringLiteral("short now"));
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("large"));
        expected.insert(QStringLiteral("again"), QStringLiteral("short now"));
        EXPECT_EQ(onDisk(), expected);
    }
}

// A writer that does not rename (cp) is caught half way: the store keeps its settings and is to
// write them back, but its save reads the file again under the lock first, finds it finished and
// takes it instead of moving it aside.
TEST_F(BackgroundSaveTest, FileFinishedWhileItsRepairWaitsIsTakenNotMovedAside)
{
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("mine"), QStringLiteral("k"));
    store.setBool(true, QStringLiteral("gone"));
    ASSERT_TRUE(store.synchronize());
    const QVariantMap theirs{{QStringLiteral("k"), QStringLiteral("theirs")},
                             {QStringLiteral("t"), true}};
    const QByteArray document = PropertyList::toXml(theirs);

    SlowDisk disk(store);
    DiagnosticCapture capture;
    ASSERT_TRUE(TestSupport::writeFile(fPath, document.left(document.size() / 2)));
    ASSERT_TRUE(disk.waitForSaves(1));
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("mine"));
    EXPECT_TRUE(capture.contains(QStringLiteral("keeping the current settings")));
    ASSERT_TRUE(TestSupport::writeFile(fPath, document));
    disk.open();

    EXPECT_TRUE(QTest::qWaitFor([&] { return store.persistentDomain() == theirs; }, kDeadlineMs));
    EXPECT_EQ(onDisk(), theirs);
    EXPECT_TRUE(QDir(QFileInfo(fPath).absolutePath())
                    .entryList({QStringLiteral("*.corrupt-*")}, QDir::AllEntries | QDir::System)
                    .isEmpty());
}

// On the file quil-defaults changes: the isolated home's settings file.
class BackgroundSaveWithToolTest : public BackgroundSaveTest
{
protected:
    void SetUp() override
    {
        fPath = AppPaths::settingsFilePath();
        QFile::remove(fPath);
    }
    void TearDown() override { QFile::remove(fPath); }
};

TEST_F(BackgroundSaveWithToolTest, ChangeByAnotherProgramDuringASaveIsTakenOverWithoutUndoingIt)
{
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("old"), QStringLiteral("k"));
    ASSERT_TRUE(store.synchronize());
    ValueLog log(store, QStringLiteral("k"));
    QFileSystemWatcher folder({QFileInfo(fPath).absolutePath()});
    QSignalSpy folderChanged(&folder, &QFileSystemWatcher::directoryChanged);

    SlowDisk disk(store);
    store.setObject(QStringLiteral("new"), QStringLiteral("k"));
    store.synchronizeSoon();
    ASSERT_TRUE(disk.waitForSaves(1));
    // The save waits before taking the lock, so the tool gets it and replaces the file.
    ASSERT_EQ(
        runTool({QStringLiteral("write"), QStringLiteral("t"), QStringLiteral("theirs")}).exitCode,
        0);
    // The store watches the same folder: its notice of the change has come in too.
    ASSERT_TRUE(folderChanged.wait(kDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("new"));

    disk.open();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.stringForKey(QStringLiteral("t")) == QStringLiteral("theirs"); },
        kDeadlineMs));
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("new")},
                                     {QStringLiteral("t"), QStringLiteral("theirs")}}));
    EXPECT_EQ(log.values, (QStringList{QStringLiteral("new")}));

    // Taking over goes on once the save is done.
    ASSERT_EQ(
        runTool({QStringLiteral("write"), QStringLiteral("t"), QStringLiteral("later")}).exitCode,
        0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.stringForKey(QStringLiteral("t")) == QStringLiteral("later"); },
        kDeadlineMs));
}

} // namespace
