/*
 * Runs the command-line tool as a separate process against the settings file that a live
 * SettingsStore is using, and checks that neither side loses the other's changes. The store's
 * edits reach the file through synchronize(), and the tests read them back with onDisk() or the
 * tool. The tool's edits reach the store when events run, which the tests bring about with
 * qWaitFor, or when the store next saves. The file and the standard store outlive a single test,
 * so the fixture clears both before and after.
 */
#include "SettingsTestHelpers.h"

#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // The file is removed before the store is reset, so that a store made afterwards finds no
    // settings from an earlier test.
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

    // Parses the file anew on each call, so it shows what was saved and not what the store holds
    // in memory. Content that is not a dictionary comes out as an empty map.
    static QVariantMap onDisk()
    {
        return PropertyList::readFile(AppPaths::settingsFilePath()).toMap();
    }
};

TEST_F(ExternalChangeTest, ValueWrittenByTheToolReachesTheRunningStore)
{
    SettingsStore &store = SettingsStore::standard();
    store.setObject(QStringLiteral("upload.pt5"), sPrefCustomFuseAction);
    // Saved before the tool runs, so the tool edits a file that already holds a value, and the
    // last checks can tell whether its write kept it.
    ASSERT_TRUE(store.synchronize());
    // Attached after the first setObject, so the spy does not record the signal of the test's own
    // setup.
    QSignalSpy spy(&store, &SettingsStore::valueChanged);

    ASSERT_EQ(
        runTool({QStringLiteral("write"), sPrefChildProcess1Name, QStringLiteral("companion")})
            .exitCode,
        0);
    // qWaitFor keeps the event loop turning while it polls, up to three seconds. A plain sleep
    // would deliver no events to the store.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.stringForKey(sPrefChildProcess1Name) == QStringLiteral("companion"); },
        3000));
    bool signalled = false;
    // Other keys may be signalled too, so one signal whose first argument is the tool's key is
    // enough, wherever it comes in the list.
    for (const QList<QVariant> &args : spy)
        signalled = signalled || args.at(0).toString() == sPrefChildProcess1Name;
    EXPECT_TRUE(signalled);

    // The store's next save keeps the tool's value.
    store.setBool(true, sPrefGenerateForWebFile);
    ASSERT_TRUE(store.synchronize());
    // A second tool process reads the value from the file, so this proves the save and not just
    // the store's memory.
    const ToolResult read = runTool({QStringLiteral("read"), sPrefChildProcess1Name});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "companion\n");
    EXPECT_EQ(onDisk().value(sPrefCustomFuseAction), QStringLiteral("upload.pt5"));
    EXPECT_EQ(onDisk().value(sPrefGenerateForWebFile), true);
}

// Three kinds of change meet here: a key changed on both sides, a key removed only in the store,
// and a key added only by the tool. The store's version wins the first, the removal stands and the
// addition is taken.
TEST_F(ExternalChangeTest, UnsavedLocalChangesWinAndLocalRemovalsAreKept)
{
    SettingsStore &store = SettingsStore::standard();
    store.setObject(QStringLiteral("old"), QStringLiteral("prefGone"));
    // The key must be on disk first. Otherwise the tool's file would not hold it, and the later
    // removal would have nothing to prove.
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
    // The key only the tool wrote marks the moment the store has taken in the file. Checking the
    // contested key earlier would pass without any merge.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.integerForKey(QStringLiteral("prefTheirs")) == 3; }, 3000));
    EXPECT_EQ(store.stringForKey(sPrefEmailStringKey), QStringLiteral("mine"));

    // Until this save the file still says "theirs". The whole map is compared afterwards, so a
    // "prefGone" brought back by the merge would fail the test too.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{sPrefEmailStringKey, QStringLiteral("mine")},
                                     {QStringLiteral("prefTheirs"), qlonglong(3)}}));
}

// The store's only unsaved change is another key, so its save has to take the newer file into
// account. Writing out its memory as it stands would put "mine" back.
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
    // The test does not wait here, so the save itself must have brought the tool's value into the
    // store.
    EXPECT_EQ(store.stringForKey(sPrefCustomFuseAction), QStringLiteral("customapps.zanth"));
}

TEST_F(ExternalChangeTest, KeyDeletedByTheToolLetsTheRegisteredValueShow)
{
    SettingsStore &store = SettingsStore::standard();
    // The registered value differs from the stored "2", so the read at the end shows which of the
    // two answered.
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

// Each writer has keys of its own, so there is no conflict to settle. A missing key can only mean
// that one writer replaced the file with a copy read before another's write.
TEST_F(ExternalChangeTest, ConcurrentWritersLoseNothing)
{
    SettingsStore &store = SettingsStore::standard();
    constexpr int kWriters = 8;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        auto p = std::make_unique<QProcess>();
        // start() returns without waiting for the tool to end, so the eight processes can overlap
        // with each other and with the saves below.
        p->start(toolPath(), {QStringLiteral("write"), QStringLiteral("prefW%1").arg(i),
                              QStringLiteral("-int"), QString::number(i)});
        writers.push_back(std::move(p));
    }
    for (int i = 0; i < 20; ++i) {
        // Saving after each value gives twenty chances to collide with a tool instead of one.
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
    // A tool may write after the store's last save, so the store needs events to catch up. It must
    // end with 8 + 20 = 28 keys and no others.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return store.persistentDomain().size() == kWriters + 20; }, 3000));
}

// quil-defaults finds the file damaged under a running station: it moves it aside and writes a
// file that holds only its own change, which the station takes without losing the rest of its
// settings; it writes them back in place.
TEST_F(ExternalChangeTest, ToolChangeOverADamagedFileKeepsTheRunningSettings)
{
    // What the store holds in memory when the file is damaged. The hash is made once, outside the
    // loop, because the default cost is slow.
    const QVariantMap running{
        {sPrefOperatorPinHash, OperatorPin::make(QStringLiteral("80246"))},
        {sPrefForWebUploadFolder, QStringLiteral("/srv/share/ForWebUpload")},
        {sPrefForWebUploadFolderIsValid, true},
    };
    struct Case
    {
        const char *name;
        QStringList args;
        QByteArray input;
        int exitCode;
        // This and the next field are the differences from the running settings that both the
        // store and the file must show at the end.
        QVariantMap set;
        QStringList removed;
    };
    // For remove-pin, the store must drop the hash but keep the other two settings, although the
    // tool's new file lacks those as well.
    const Case cases[] = {
        {"write",
         {QStringLiteral("write"), sPrefChildProcess1Name, QStringLiteral("companion")},
         {},
         0,
         {{sPrefChildProcess1Name, QStringLiteral("companion")}},
         {}},
        {"import",
         {QStringLiteral("import"), QStringLiteral("-")},
         PropertyList::toXml(QVariantMap{{sPrefUploadEvent, QStringLiteral("gala")}}),
         0,
         {{sPrefUploadEvent, QStringLiteral("gala")}},
         {}},
        {"remove-pin", {QStringLiteral("remove-pin")}, {}, 0, {}, {sPrefOperatorPinHash}},
        // Needs to read the file, so it changes nothing.
        {"delete", {QStringLiteral("delete"), sPrefForWebUploadFolderIsValid}, {}, 1, {}, {}},
    };
    const QString path = AppPaths::settingsFilePath();
    const QFileInfo settings(path);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        // A copy left by a case that stopped early would upset the count of exactly one further
        // down.
        for (const QString &name :
             settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt-*")}))
            QFile::remove(settings.dir().filePath(name));
        SettingsStore::resetStandardForTesting();
        SettingsStore &store = SettingsStore::standard();
        for (auto it = running.cbegin(); it != running.cend(); ++it)
            store.setObject(it.value(), it.key());
        ASSERT_TRUE(store.synchronize());

        DiagnosticCapture capture;
        // Only the file is spoiled. The store keeps the good settings in memory, and they are the
        // source for the recovery.
        ASSERT_TRUE(TestSupport::writeFile(path, "damaged"));
        // No event runs while the tool does, so the store has not looked at the file yet.
        const ToolResult r = runTool(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // "write" thus expects 3 + 1 = 4 entries and "remove-pin" 3 - 1 = 2. "delete" expects the
        // 3 unchanged, even the key it was asked to delete.
        QVariantMap expected = running;
        for (auto it = c.set.cbegin(); it != c.set.cend(); ++it)
            expected.insert(it.key(), it.value());
        for (const QString &key : c.removed)
            expected.remove(key);
        // Store and file must match in the same poll, since either can be right for a moment while
        // the other still lags. The separate checks below show which one differs.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return store.persistentDomain() == expected && onDisk() == expected; }, 10000));
        EXPECT_EQ(store.persistentDomain(), expected);
        EXPECT_EQ(onDisk(), expected);

        const QStringList aside =
            settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt-*")});
        // One copy means that the file was moved aside once, by the tool or by the store but not
        // by both.
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = settings.dir().filePath(aside.first());
        EXPECT_EQ(TestSupport::readFile(asidePath), "damaged");
        // Moved aside by the tool, whose file the store filled in; or else by the store itself.
        EXPECT_TRUE(c.exitCode == 0 ? r.err.contains(asidePath.toUtf8()) &&
                                          capture.contains(QStringLiteral("started anew"))
                                    : capture.contains(QStringLiteral("wrote the running settings "
                                                                      "back")))
            << r.err.toStdString() << capture.lines().join(QLatin1Char('\n')).toStdString();
        QFile::remove(asidePath);
    }
}

} // namespace
