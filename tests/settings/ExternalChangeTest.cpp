#include "SettingsTestHelpers.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The running station's store and quil-defaults on the isolated home's settings file.
class ExternalChangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(AppPaths::settingsFilePath());
        SettingsStore::resetStandardForTesting();
    }
    void TearDown() override
    {
        QFile::remove(AppPaths::settingsFilePath());
        SettingsStore::resetStandardForTesting();
    }

    static QVariantMap onDisk()
    {
        return PropertyList::readFile(AppPaths::settingsFilePath()).toMap();
    }
};

TEST_F(ExternalChangeTest, ValueWrittenByTheToolReachesTheRunningStore)
{
    SettingsStore &store = SettingsStore::standard();
    store.setObject(QStringLiteral("upload.pt5"), sPrefCustomFuseAction);
    ASSERT_TRUE(store.synchronize());
    QSignalSpy spy(&store, &SettingsStore::valueChanged);

    ASSERT_EQ(
        runTool({QStringLiteral("write"), sPrefChildProcess1Name, QStringLiteral("companion")})
            .exitCode,
        0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.stringForKey(sPrefChildProcess1Name) == QStringLiteral("companion"); },
        3000));
    bool signalled = false;
    for (const QList<QVariant> &args : spy)
        signalled = signalled || args.at(0).toString() == sPrefChildProcess1Name;
    EXPECT_TRUE(signalled);

    // The store's next save keeps the tool's value.
    store.setBool(true, sPrefGenerateForWebFile);
    ASSERT_TRUE(store.synchronize());
    const ToolResult read = runTool({QStringLiteral("read"), sPrefChildProcess1Name});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "companion\n");
    EXPECT_EQ(onDisk().value(sPrefCustomFuseAction), QStringLiteral("upload.pt5"));
    EXPECT_EQ(onDisk().value(sPrefGenerateForWebFile), true);
}

TEST_F(ExternalChangeTest, UnsavedLocalChangesWinAndLocalRemovalsAreKept)
{
    SettingsStore &store = SettingsStore::standard();
    store.setObject(QStringLiteral("old"), QStringLiteral("prefGone"));
    ASSERT_TRUE(store.synchronize());

    // Not yet saved: a change and a removal made in the station.
    store.setObject(QStringLiteral("mine"), sPrefEmailStringKey);
    store.removeObjectForKey(QStringLiteral("prefGone"));
    ASSERT_EQ(
        runTool({QStringLiteral("write"), sPrefEmailStringKey, QStringLiteral("theirs")}).exitCode,
        0);
    ASSERT_EQ(runTool({QStringLiteral("write"), QStringLiteral("prefTheirs"),
                       QStringLiteral("-int"), QStringLiteral("3")})
                  .exitCode,
              0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.integerForKey(QStringLiteral("prefTheirs")) == 3; }, 3000));
    EXPECT_EQ(store.stringForKey(sPrefEmailStringKey), QStringLiteral("mine"));

    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{sPrefEmailStringKey, QStringLiteral("mine")},
                                     {QStringLiteral("prefTheirs"), qlonglong(3)}}));
}

TEST_F(ExternalChangeTest, SaveBeforeTheChangeIsNoticedDoesNotUndoIt)
{
    SettingsStore &store = SettingsStore::standard();
    store.setObject(QStringLiteral("mine"), sPrefCustomFuseAction);
    ASSERT_TRUE(store.synchronize());
    ASSERT_EQ(runTool({QStringLiteral("write"), sPrefCustomFuseAction,
                       QStringLiteral("customapps.zanth")})
                  .exitCode,
              0);
    // No event has run since, so the store has not looked at the file yet.
    store.setBool(true, sPrefGenerateForWebFile);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk().value(sPrefCustomFuseAction), QStringLiteral("customapps.zanth"));
    EXPECT_EQ(store.stringForKey(sPrefCustomFuseAction), QStringLiteral("customapps.zanth"));
}

TEST_F(ExternalChangeTest, KeyDeletedByTheToolLetsTheRegisteredValueShow)
{
    SettingsStore &store = SettingsStore::standard();
    store.registerDefaults({{sPrefSelectedEditableTextValue, QStringLiteral("never")}});
    store.setObject(QStringLiteral("2"), sPrefSelectedEditableTextValue);
    ASSERT_TRUE(store.synchronize());
    ASSERT_EQ(runTool({QStringLiteral("delete"), sPrefSelectedEditableTextValue}).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return store.stringForKey(sPrefSelectedEditableTextValue) == QStringLiteral("never");
        },
        3000));
}

TEST_F(ExternalChangeTest, ConcurrentWritersLoseNothing)
{
    SettingsStore &store = SettingsStore::standard();
    constexpr int kWriters = 8;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(toolPath(), {QStringLiteral("write"), QStringLiteral("prefW%1").arg(i),
                              QStringLiteral("-int"), QString::number(i)});
        writers.push_back(std::move(p));
    }
    for (int i = 0; i < 20; ++i) {
        store.setInteger(i, QStringLiteral("prefStore%1").arg(i));
        ASSERT_TRUE(store.synchronize());
    }
    for (auto &p : writers) {
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const QVariantMap disk = onDisk();
    for (int i = 0; i < kWriters; ++i)
        EXPECT_EQ(disk.value(QStringLiteral("prefW%1").arg(i)), qlonglong(i)) << i;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(disk.value(QStringLiteral("prefStore%1").arg(i)), qlonglong(i)) << i;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return store.persistentDomain().size() == kWriters + 20; }, 3000));
}

} // namespace
