/*
 * Runs SettingsStore, and SettingsFile beneath it, against real files in temporary folders. A
 * change goes into memory first and is visible at once; synchronize(), a short delay or the
 * store's destruction then merges the pending changes into the file under a lock. The first tests
 * cover the two layers of values, the conversions on reading and the change signal; the later ones
 * damage, replace, lock or block the file and check memory, disk and diagnostic lines together.
 * Many of them wait with qWaitFor, because the store notices outside changes only while the event
 * loop runs.
 */
#include "settings/SettingsStore.h"
#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsFile.h"

#include "SettingsTestHelpers.h"

#include "common/TestSupport.h"
#include "logging/PropertyListFile.h"
#include "plist/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives each test its own folder. The file's parent folder "config" is named but not created here,
// so a test's first save has to make it, and a test that puts something else there starts from a
// free name.
class SettingsStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir fDir;
    QString fPath;

    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fPath = fDir.filePath(QStringLiteral("config/Quil-RizudEzivi.plist"));
    }

    // Reads the file afresh, past the store, so that a test sees what was really saved. toMap()
    // turns whatever is not a map into an empty one, so an empty result alone does not prove that
    // a file exists.
    QVariantMap onDisk() const { return PropertyList::readFile(fPath).toMap(); }
};

// Permission bits of what path leads to, with the set-id and sticky bits. A failed stat gives 0,
// the same as a file with no permissions at all.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The kind of what is at path (S_IFREG, S_IFDIR, S_IFIFO...), 0 when nothing is there.
mode_t kindOf(const QString &path)
{
    struct stat st;
    // lstat looks at the entry itself, so a link is not followed, and nothing is opened, so a pipe
    // cannot make the test wait.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

TEST_F(SettingsStoreTest, PersistentValueHidesRegisteredOneUntilRemoved)
{
    SettingsStore store(fPath);
    store.registerDefaults(
        {{QStringLiteral("a"), QStringLiteral("factory")}, {QStringLiteral("n"), 5}});
    EXPECT_EQ(store.stringForKey(QStringLiteral("a")), QStringLiteral("factory"));

    store.setObject(QStringLiteral("mine"), QStringLiteral("a"));
    EXPECT_EQ(store.stringForKey(QStringLiteral("a")), QStringLiteral("mine"));
    EXPECT_EQ(store.registeredDefaults().value(QStringLiteral("a")), QStringLiteral("factory"));

    store.removeObjectForKey(QStringLiteral("a"));
    EXPECT_EQ(store.stringForKey(QStringLiteral("a")), QStringLiteral("factory"));

    store.setInteger(9, QStringLiteral("n"));
    // Setting an invalid QVariant has to act as a removal: the registered 5 shows again and the
    // key leaves the persistent layer, instead of an empty value hiding the default.
    store.setObject(QVariant(), QStringLiteral("n"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("n")), 5);
    EXPECT_FALSE(store.persistentDomain().contains(QStringLiteral("n")));

    // The registration layer is never saved.
    store.setBool(true, QStringLiteral("b"));
    ASSERT_TRUE(store.synchronize());
    // "a" and "n" still have registered values at this point, yet "b" alone is in the file.
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("b"), true}}));
}

TEST_F(SettingsStoreTest, NullRemovesAndFactoryValueShowsThroughAgain)
{
    SettingsStore store(fPath);
    store.registerDefaults({{sPrefConfirmEmailStringKey, QStringLiteral("guest@example.org")}});
    store.setObject(QStringLiteral("typed@example.org"), sPrefConfirmEmailStringKey);
    store.setObject(QStringLiteral("47"), sPrefCustomerIdKey);
    ASSERT_TRUE(store.synchronize());

    // Both ways of removing are used after a save, so the removals themselves have to reach the
    // file and take the two saved keys out of it. One key has a registered value to fall back on,
    // the other has none and becomes invalid.
    store.removeObjectForKey(sPrefConfirmEmailStringKey);
    store.setObject(QVariant(), sPrefCustomerIdKey);
    EXPECT_EQ(store.stringForKey(sPrefConfirmEmailStringKey), QStringLiteral("guest@example.org"));
    EXPECT_FALSE(store.objectForKey(sPrefCustomerIdKey).isValid());
    ASSERT_TRUE(store.synchronize());
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(SettingsStoreTest, ReadsConvertNumbersAndNumericText)
{
    struct Case
    {
        const char *name;
        QVariant stored;
        bool asBool;
        qlonglong asInteger;
        double asDouble;
        QString asString;
    };
    // Reals are cut towards zero, so -3.9 reads as -3. Words such as YES are true as a boolean but
    // 0 as a number, and booleans read as the texts "1" and "0". Data and dictionaries convert to
    // nothing, even when the bytes happen to spell 12.
    const Case cases[] = {
        {"absent", QVariant(), false, 0, 0.0, QString()},
        {"integer text", QStringLiteral("12"), true, 12, 12.0, QStringLiteral("12")},
        {"real text", QStringLiteral("2.5"), true, 2, 2.5, QStringLiteral("2.5")},
        {"padded negative text", QStringLiteral(" -3 "), true, -3, -3.0, QStringLiteral(" -3 ")},
        {"zero text", QStringLiteral("0"), false, 0, 0.0, QStringLiteral("0")},
        {"YES", QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {"true", QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {"NO", QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {"other text", QStringLiteral("abc"), false, 0, 0.0, QStringLiteral("abc")},
        {"boolean true", true, true, 1, 1.0, QStringLiteral("1")},
        {"boolean false", false, false, 0, 0.0, QStringLiteral("0")},
        {"integer", 40, true, 40, 40.0, QStringLiteral("40")},
        {"integer zero", 0, false, 0, 0.0, QStringLiteral("0")},
        {"real", 2.7, true, 2, 2.7, QStringLiteral("2.7")},
        {"negative real", -3.9, true, -3, -3.9, QStringLiteral("-3.9")},
        {"data", QByteArray("12"), false, 0, 0.0, QString()},
        {"dictionary", QVariantMap{{QStringLiteral("k"), 1}}, false, 0, 0.0, QString()},
    };
    SettingsStore store(fPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same key is used for every row, so each value replaces the one before. The absent
        // row comes first and passes an invalid QVariant, which leaves the key unset.
        store.setObject(c.stored, QStringLiteral("k"));
        EXPECT_EQ(store.boolForKey(QStringLiteral("k")), c.asBool);
        EXPECT_EQ(store.integerForKey(QStringLiteral("k")), c.asInteger);
        EXPECT_DOUBLE_EQ(store.doubleForKey(QStringLiteral("k")), c.asDouble);
        EXPECT_FLOAT_EQ(store.floatForKey(QStringLiteral("k")), static_cast<float>(c.asDouble));
        EXPECT_EQ(store.stringForKey(QStringLiteral("k")), c.asString);
    }
}

TEST_F(SettingsStoreTest, ContainerAndDataReadsGiveNothingForOtherKinds)
{
    SettingsStore store(fPath);
    store.setObject(QStringList{QStringLiteral("x")}, QStringLiteral("list"));
    store.setObject(QByteArray("\x01\x02", 2), QStringLiteral("data"));
    store.setObject(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}},
                    QStringLiteral("dict"));
    // A QStringList goes in and a QVariantList comes out, so callers need not care which of the
    // two list types was stored.
    EXPECT_EQ(store.arrayForKey(QStringLiteral("list")), (QVariantList{QStringLiteral("x")}));
    EXPECT_EQ(store.dataForKey(QStringLiteral("data")), QByteArray("\x01\x02", 2));
    EXPECT_EQ(store.dictionaryForKey(QStringLiteral("dict")).value(QStringLiteral("k")),
              QStringLiteral("v"));
    EXPECT_TRUE(store.arrayForKey(QStringLiteral("dict")).isEmpty());
    EXPECT_TRUE(store.dictionaryForKey(QStringLiteral("list")).isEmpty());
    EXPECT_TRUE(store.dataForKey(QStringLiteral("list")).isEmpty());
}

TEST_F(SettingsStoreTest, ValueTheFileCannotHoldIsRefusedAndLaterSavesStillWork)
{
    struct Case
    {
        const char *name;
        QVariant value;
    };
    // Each row fails for its own reason. A QPoint has no property-list form; U+0007 and a lone
    // surrogate are not allowed in XML 1.0, and the surrogate sits two containers deep, so the
    // check has to go down into them. The last text alone takes up the whole size limit, leaving
    // no room for the markup around it.
    const Case cases[] = {
        {"no property-list type", QVariant::fromValue(QPoint(1, 2))},
        {"control character in text", QStringLiteral("bell \x07 typed")},
        {"unpaired surrogate deep inside",
         QVariantMap{{QStringLiteral("a"), QVariantList{QString(QChar(0xD800))}}}},
        {"larger than the whole file may be",
         QString(PropertyList::kMaxDocumentSize, QLatin1Char('x'))},
    };
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("kept"), QStringLiteral("k"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row makes every refusal report itself; a line left from an
        // earlier row cannot satisfy the check.
        DiagnosticCapture capture;
        store.setObject(c.value, QStringLiteral("k"));
        // A refusal leaves the earlier value in place; it neither removes the key nor keeps the
        // bad value in memory until the save.
        EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("kept"));
        EXPECT_TRUE(capture.contains(QStringLiteral("Setting k not stored")));
    }
    // Nothing unwritable got in, so the other changes reach the file.
    store.setObject(QStringLiteral("v"), QStringLiteral("other"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("kept")},
                                     {QStringLiteral("other"), QStringLiteral("v")}}));
}

TEST_F(SettingsStoreTest, ValueChangedFollowsTheVisibleValue)
{
    SettingsStore store(fPath);
    QSignalSpy spy(&store, &SettingsStore::valueChanged);
    store.registerDefaults({{QStringLiteral("a"), QStringLiteral("x")}});
    store.setObject(QStringLiteral("y"), QStringLiteral("a"));
    store.setObject(QStringLiteral("y"), QStringLiteral("a")); // unchanged: no signal
    store.setObject(QStringLiteral("x"), QStringLiteral("b"));
    store.setObject(QStringLiteral("x"), QStringLiteral("a"));
    store.removeObjectForKey(QStringLiteral("a")); // registered "x" shows: still "x"
    QStringList keys;
    for (const QList<QVariant> &args : spy)
        keys.append(args.at(0).toString());
    // The signals in order: registering "x" makes "a" visible, "y" then hides it, "b" appears, and
    // "a" goes from "y" back to "x". The repeated "y" and the final removal leave the visible
    // value as it was and add nothing.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b"),
                                 QStringLiteral("a")}));
}

TEST_F(SettingsStoreTest, EveryKindSurvivesASaveAndReload)
{
    const QDateTime when =
        QDateTime::fromString(QStringLiteral("2026-12-18T09:30:00Z"), Qt::ISODate);
    // The values are picked to break careless writing: a line separator and markup characters in
    // the text, an integer above 16 bits, a zero byte in the data (hence the explicit length of 2)
    // and a boolean inside a dictionary, which must not turn into a number.
    const QVariantMap values = {
        {QStringLiteral("text"), QStringLiteral("a\u2028b & <c>")},
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), QVariant(qlonglong(65576))},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("data"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("date"), when},
        {QStringLiteral("array"), QVariantList{QStringLiteral("x"), qlonglong(1)}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), false}}},
    };
    {
        // The inner scope ends the first store before the second one opens the file, so the values
        // compared below come from disk.
        SettingsStore store(fPath);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            store.setObject(it.value(), it.key());
        ASSERT_TRUE(store.synchronize());
    }
    SettingsStore again(fPath);
    EXPECT_EQ(again.persistentDomain(), values);
    // QVariant's equality converts between numeric types, so the comparison above would accept a
    // real in place of an integer. The types are therefore checked on their own.
    EXPECT_EQ(again.objectForKey(QStringLiteral("int")).metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(again.objectForKey(QStringLiteral("real")).metaType().id(), QMetaType::Double);
}

TEST_F(SettingsStoreTest, FileIsPrivateAndItsMissingFoldersToo)
{
    // Two folder levels are missing, so that the mode of the intermediate folder is checked as
    // well as that of the last one.
    const QString deep = fDir.filePath(QStringLiteral("a/b/settings.plist"));
    SettingsStore store(deep);
    store.setObject(QStringLiteral("secret"), sPrefUploadUserName);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(modeOf(deep), 0600u);
    EXPECT_EQ(modeOf(fDir.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(fDir.filePath(QStringLiteral("a/b"))), 0700u);
    // An existing file that was readable by others is tightened at the next save.
    ::chmod(QFile::encodeName(deep).constData(), 0644);
    store.setInteger(1, QStringLiteral("n"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(modeOf(deep), 0600u);
}

TEST_F(SettingsStoreTest, ChangesAreSavedSoonWithoutSynchronize)
{
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("typed"), sPrefEmailStringKey);
    // qWaitFor runs the event loop, which the delayed save needs; a plain sleep would not do. The
    // 3000 ms are an upper limit, and the wait ends as soon as the text is on disk.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return onDisk().value(sPrefEmailStringKey) == QStringLiteral("typed"); }, 3000));
}

TEST_F(SettingsStoreTest, PendingChangesAreSavedWhenTheStoreGoes)
{
    {
        // No synchronize() and no event loop here: leaving the scope at once means that only the
        // destructor can have written the value.
        SettingsStore store(fPath);
        store.setObject(QStringLiteral("last words"), QStringLiteral("k"));
    }
    EXPECT_EQ(onDisk().value(QStringLiteral("k")), QStringLiteral("last words"));
}

TEST_F(SettingsStoreTest, UnreadableFileIsMovedAsideNotOverwritten)
{
    struct Case
    {
        const char *name;
        QByteArray contents;
    };
    // The third row is a well-formed property list, but its top level is not a dictionary, so
    // parsing without an error is not enough to accept a file. An empty file counts as damaged
    // too, not as empty settings.
    const Case cases[] = {
        {"not XML", QByteArray("this is not a property list\n")},
        {"truncated", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a")},
        {"array at the top", PropertyList::toXml(QVariantList{QStringLiteral("x")})},
        {"empty file", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row keeps the count of moved-aside files at exactly one.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quil-RizudEzivi.plist"));
        ASSERT_TRUE(TestSupport::writeFile(path, c.contents));
        DiagnosticCapture capture;
        // The constructor does the reading and the moving aside, so the capture has to exist
        // before it.
        SettingsStore store(path);
        EXPECT_TRUE(store.persistentDomain().isEmpty());

        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("Quil-RizudEzivi.plist.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        // The suffix is eight digits, a hyphen and six digits, anchored at the end so that nothing
        // may follow it.
        EXPECT_TRUE(QFileInfo(aside.first())
                        .fileName()
                        .contains(QRegularExpression(QStringLiteral("corrupt-\\d{8}-\\d{6}$"))));
        const QString asidePath = dir.filePath(aside.first());
        EXPECT_EQ(TestSupport::readFile(asidePath), c.contents);
        bool named = false;
        // The moved-aside name begins with the settings path, so finding that path alone would
        // prove little. The space after it shows that the line names the original file as well as
        // the new one.
        for (const QString &line : capture.lines())
            named = named || (line.contains(path + QLatin1Char(' ')) && line.contains(asidePath));
        EXPECT_TRUE(named) << capture.lines().join(QLatin1Char('\n')).toStdString();

        store.setBool(true, QStringLiteral("fresh"));
        ASSERT_TRUE(store.synchronize());
        EXPECT_EQ(PropertyList::readFile(path).toMap(),
                  (QVariantMap{{QStringLiteral("fresh"), true}}));
        // Checked a second time, because the save that follows must leave the moved-aside bytes
        // alone too.
        EXPECT_EQ(TestSupport::readFile(asidePath), c.contents);
    }
}

TEST_F(SettingsStoreTest, PipeInThePlaceOfTheFileIsMovedAsideWithoutWaiting)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fPath).absolutePath()));
    // Opening a pipe for reading normally blocks until a writer comes, and none does here. A store
    // that opened it in the ordinary way would hang in its constructor.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fPath).constData(), 0600), 0);
    DiagnosticCapture capture;
    SettingsStore store(fPath);
    EXPECT_TRUE(store.persistentDomain().isEmpty());
    // The name is already free after construction; the move does not wait for the first save.
    EXPECT_FALSE(QFileInfo::exists(fPath));
    EXPECT_TRUE(capture.contains(QStringLiteral("not a regular file")));
    store.setBool(true, QStringLiteral("fresh"));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("fresh"), true}}));
}

// A running station's settings are the truth when its file is damaged under it: the damaged file
// is moved aside and the settings in memory are written in its place, by the next save (a
// keystroke) or by the store itself once it has seen the damage. A removed file, or another
// readable settings file put in its place, is a change like any other and is taken. The store
// runs with an ordinary user's file access (its writer thread inherits it), so a file whose mode
// bars reading is unreadable to it under root too.
TEST_F(SettingsStoreTest, FileDamagedUnderARunningStoreGetsTheRunningSettingsBack)
{
    // WrittenOver puts new contents at the path, Unreadable takes away all permissions, and
    // Replaced renames another file over it. Folder, Pipe and Removed delete the file first, and
    // the first two then put something else under its name.
    enum class Fault { WrittenOver, Unreadable, Replaced, Folder, Pipe, Removed };
    const QVariantMap running{
        {sPrefOperatorPinHash, OperatorPin::make(QStringLiteral("80246"))},
        {sPrefForWebUploadFolder, QStringLiteral("/srv/share/ForWebUpload")},
        {sPrefForWebUploadFolderIsValid, true},
    };
    const QVariantMap other{{sPrefForWebUploadFolder, QStringLiteral("/media/stick/ForWebUpload")}};
    // The unreadable row later compares the moved-aside file with these bytes. The store's own
    // save therefore has to produce the same bytes as toXml() does for the same values.
    const QByteArray whole = PropertyList::toXml(running);
    struct Case
    {
        const char *name;
        Fault fault;
        QByteArray contents; // WrittenOver, Replaced
        mode_t asideKind;    // what is moved aside; 0: nothing is, the change is taken
    };
    const Case cases[] = {
        {"garbage written over it", Fault::WrittenOver, "this is not a property list\n", S_IFREG},
        {"cut short", Fault::WrittenOver, whole.left(whole.size() / 2), S_IFREG},
        {"emptied", Fault::WrittenOver, QByteArray(), S_IFREG},
        {"made unreadable", Fault::Unreadable, whole, S_IFREG},
        {"replaced by an array", Fault::Replaced,
         PropertyList::toXml(QVariantList{QStringLiteral("x")}), S_IFREG},
        {"a folder in its place", Fault::Folder, {}, S_IFDIR},
        {"a pipe in its place", Fault::Pipe, {}, S_IFIFO},
        {"removed", Fault::Removed, {}, 0},
        {"replaced by other settings", Fault::Replaced, PropertyList::toXml(other), 0},
    };
    for (const Case &c : cases) {
        // With typed set, the save started by the next change meets the damage. Without it nothing
        // calls the store, which has to notice the damage by itself while the wait below runs the
        // event loop.
        for (const bool typed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (typed ? ", then a keystroke" : ", nothing typed"));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("Quil-RizudEzivi.plist"));
            // The optional lets the store be built inside the callback, under ordinary file
            // access, and still live on after it returns.
            std::optional<SettingsStore> holder;
            bool saved = false;
            TestSupport::withOrdinaryFileAccess(
                [&] {
                    holder.emplace(path);
                    for (auto it = running.cbegin(); it != running.cend(); ++it)
                        holder->setObject(it.value(), it.key());
                    saved = holder->synchronize();
                },
                {dir.path()});
            SettingsStore &store = *holder;
            ASSERT_TRUE(saved);
            // Starts after the first save, so the lines checked below come from the damage and its
            // repair.
            DiagnosticCapture capture;

            switch (c.fault) {
            case Fault::WrittenOver:
                ASSERT_TRUE(TestSupport::writeFile(path, c.contents));
                break;
            case Fault::Unreadable:
                ASSERT_TRUE(QFile::setPermissions(path, {}));
                break;
            case Fault::Replaced: {
                const QString temporary = dir.filePath(QStringLiteral("new.plist"));
                ASSERT_TRUE(TestSupport::writeFile(temporary, c.contents));
                // rename swaps the file in one step, so the store meets either the old contents or
                // the complete new ones, never a half-written file.
                ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(),
                                   QFile::encodeName(path).constData()),
                          0);
                break;
            }
            case Fault::Folder:
                // mkdir fails on a name that is taken, so the file has to go first; the same holds
                // for mkfifo below.
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkdir(path));
                break;
            case Fault::Pipe:
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                break;
            case Fault::Removed:
                ASSERT_TRUE(QFile::remove(path));
                break;
            }
            // Something moved aside means that memory wins. Otherwise the change on disk wins: a
            // removed file empties the settings, and another settings file replaces them entirely,
            // the PIN hash included.
            QVariantMap expected = c.asideKind != 0            ? running
                                   : c.fault == Fault::Removed ? QVariantMap()
                                                               : other;
            if (typed) {
                // In the removed row this leaves a file with just this one key, as the running
                // settings must not come back through the save.
                store.setObject(QStringLiteral("g"), sPrefEmailStringKey);
                ASSERT_TRUE(store.synchronize());
                expected.insert(sPrefEmailStringKey, QStringLiteral("g"));
            }
            // A removed file is not created again by itself; it takes a new change to bring it
            // back.
            const bool fileExpected = typed || c.fault != Fault::Removed;
            // AllEntries brings in the moved-aside folder. System is needed for the pipe, which
            // entryList otherwise leaves out on Unix.
            const auto asideEntries = [&] {
                return QDir(dir.path())
                    .entryList({QStringLiteral("Quil-RizudEzivi.plist.corrupt-*")},
                               QDir::AllEntries | QDir::System);
            };
            // (Under root the test itself reads what the store cannot.)
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    // Memory, file and the number of moved-aside entries have to be right at the
                    // same moment, since the store gets there in several steps. The checks after
                    // the wait repeat the first two to show which one went wrong.
                    return store.persistentDomain() == expected &&
                           (fileExpected ? SettingsFile::read(path).values == expected
                                         : kindOf(path) == 0) &&
                           asideEntries().size() == (c.asideKind != 0 ? 1 : 0);
                },
                10000))
                << capture.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(store.persistentDomain(), expected);
            // In the removed row with nothing typed there is no file, and read() has to give empty
            // values for it.
            EXPECT_EQ(SettingsFile::read(path).values, expected);
            EXPECT_EQ(store.stringForKey(sPrefOperatorPinHash),
                      expected.value(sPrefOperatorPinHash).toString());

            const QStringList aside = asideEntries();
            if (c.asideKind == 0) {
                EXPECT_TRUE(aside.isEmpty()) << aside.join(QLatin1Char(' ')).toStdString();
                continue;
            }
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = dir.filePath(aside.first());
            EXPECT_EQ(kindOf(asidePath), c.asideKind);
            // Contents are compared for regular files only; a folder has none, and reading the
            // pipe would block.
            if (c.asideKind == S_IFREG) {
                EXPECT_EQ(TestSupport::readFile(asidePath), c.contents);
            }
            bool said = false;
            for (const QString &line : capture.lines())
                said =
                    said || (line.contains(path + QLatin1Char(' ')) && line.contains(asidePath) &&
                             line.contains(QStringLiteral("wrote the running settings back")));
            EXPECT_TRUE(said) << capture.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(capture.contains(QStringLiteral("started with empty settings")));
        }
    }
}

TEST_F(SettingsStoreTest, FileReplacedWhileTheStoreWaitsForTheLockIsReadNotMovedAside)
{
    ASSERT_TRUE(TestSupport::writeFile(fPath, "half written"));
    // Another writer holds the lock while it replaces the unreadable file with a good one.
    const int lockFd = ::open(QFile::encodeName(SettingsFile::lockFilePath(fPath)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    // A flock lock belongs to the open file, not to the process. The store opens the lock file for
    // itself, so it has to wait for this one although both are in the same process.
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    // The good file is renamed into place before the lock is released. The store may have seen the
    // damaged contents by then, so once it has the lock it must read again before it decides to
    // move anything aside.
    std::thread writer([this, lockFd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const QString temporary = fPath + QStringLiteral(".new");
        TestSupport::writeFile(temporary, PropertyList::toXml(QVariantMap{
                                              {QStringLiteral("k"), QStringLiteral("theirs")}}));
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(fPath).constData());
        ::flock(lockFd, LOCK_UN);
    });
    SettingsStore store(fPath);
    // Joined before the first check and before the descriptor is closed, because the thread still
    // uses it to unlock.
    writer.join();
    ::close(lockFd);

    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("theirs"));
    EXPECT_TRUE(
        QDir(QFileInfo(fPath).absolutePath()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

TEST_F(SettingsStoreTest, FailedWriteKeepsOldFileAndRetriesLater)
{
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("old"), QStringLiteral("k"));
    ASSERT_TRUE(store.synchronize());
    const QByteArray before = TestSupport::readFile(fPath);

    // A file-size limit makes the write fail for real, even for root.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the store can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the limit again
    // afterwards. The 500 characters set below cannot fit into 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    DiagnosticCapture capture;
    store.setObject(QString(500, QLatin1Char('x')), QStringLiteral("k"));
    // The result is kept and checked later, because the limit holds for the whole process and has
    // to be lifted before anything else, such as the test's own output, writes to a file.
    const bool saved1 = store.synchronize();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved1);
    EXPECT_EQ(TestSupport::readFile(fPath), before);
    EXPECT_TRUE(capture.contains(QStringLiteral("could not be saved to ") + fPath));
    // The lock file stays by design of the save; any third name would be a temporary file left
    // behind.
    EXPECT_EQ(QDir(QFileInfo(fPath).absolutePath()).entryList(QDir::Files),
              (QStringList{QStringLiteral("Quil-RizudEzivi.plist"),
                           QStringLiteral("Quil-RizudEzivi.plist.lock")}));
    // Memory keeps the new value although the disk has the old one. The change also stays pending,
    // so the next synchronize() saves it without another setObject().
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QString(500, QLatin1Char('x')));

    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk().value(QStringLiteral("k")), QString(500, QLatin1Char('x')));
}

// A disk that fills up during the save and a folder the station's user cannot write: the save
// fails with the reason (the text of the store's diagnostic line), the file on disk stays the one
// that was there, and no half-written or temporary file is left beside it.
TEST_F(SettingsStoreTest, FullDiskOrReadOnlyFolderFailsTheSaveAndKeepsTheFile)
{
    enum class Fault { FullDisk, ReadOnlyFolder };
    struct Case
    {
        const char *name;
        Fault fault;
        const char *error; // %1 the settings file, %2 its folder
    };
    const Case cases[] = {
        {"the disk fills up", Fault::FullDisk, "cannot write %1: File too large"},
        {"the folder is read-only", Fault::ReadOnlyFolder,
         "cannot create a file in %2: Permission denied"},
    };
    const QString folder = QFileInfo(fPath).absolutePath();
    // A file rewritten with the same bytes would pass a comparison of contents. An unchanged inode
    // number shows that it was not replaced either.
    const auto inodeOf = [](const QString &path) {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls SettingsFile directly, because its result carries the error text that the rows
        // compare. Each row first saves "old", so both start from a good file.
        const SettingsFile::WriteResult first =
            SettingsFile::mergeAndWrite(fPath, {{{QStringLiteral("k"), QStringLiteral("old")}}, {}},
                                        SettingsFile::OverLimit::RefuseAll);
        ASSERT_EQ(first.outcome, SettingsFile::WriteResult::Outcome::Saved)
            << first.error.toStdString();
        const QByteArray before = TestSupport::readFile(fPath);
        const ino_t beforeInode = inodeOf(fPath);
        // Hidden entries are listed too, so that a temporary file with a leading dot would be
        // found.
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        const SettingsFile::Changes changes{{{QStringLiteral("k"), QString(500, QLatin1Char('x'))}},
                                            {QStringLiteral("other")}};
        SettingsFile::WriteResult result;
        if (c.fault == Fault::FullDisk) {
            // The limit lasts for this block only, so the checks below run without it.
            TestSupport::FileSizeLimit limit(64);
            result =
                SettingsFile::mergeAndWrite(fPath, changes, SettingsFile::OverLimit::RefuseAll);
        } else {
            // The folder is another user's; the file and its lock are the station user's own.
            const auto readable =
                QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
            // A QTemporaryDir is open to its owner alone, so others need read and search access
            // here before the ordinary user can reach the folder inside.
            ASSERT_TRUE(QFile::setPermissions(fDir.path(), readable | QFile::WriteOwner));
            // Nobody has write permission on this folder. The existing file could still be opened
            // for writing, but a new file cannot be created beside it, and that is the step that
            // has to fail.
            ASSERT_TRUE(QFile::setPermissions(folder, readable));
            TestSupport::withOrdinaryFileAccess(
                [&] {
                    result = SettingsFile::mergeAndWrite(fPath, changes,
                                                         SettingsFile::OverLimit::RefuseAll);
                },
                {fPath, SettingsFile::lockFilePath(fPath)});
            // Write access comes back at once, since the next row and the removal of the temporary
            // folder both need it.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        EXPECT_EQ(result.outcome, SettingsFile::WriteResult::Outcome::Failed);
        // The messages end in the system's own error text, so the rows expect it in English.
        EXPECT_EQ(result.error, QString::fromLatin1(c.error)
                                    .replace(QStringLiteral("%1"), fPath)
                                    .replace(QStringLiteral("%2"), folder));
        EXPECT_EQ(TestSupport::readFile(fPath), before);
        EXPECT_EQ(inodeOf(fPath), beforeInode);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  entries);
        EXPECT_EQ(SettingsFile::read(fPath).values.value(QStringLiteral("k")),
                  QStringLiteral("old"));
    }
}

TEST_F(SettingsStoreTest, ChangesThatWouldTakeTheFilePastTheLimitAreRefusedTheRestSaved)
{
    // Settings that leave about 90 KB of room below the limit.
    QVariantMap expected = largeValues("v", 139, 120000);
    ASSERT_TRUE(TestSupport::writeFile(fPath, PropertyList::toXml(expected)));
    // The bounds keep the arithmetic below valid: the room is large enough for the short values
    // and smaller than one stored value of 120000 characters, so removing one such value makes
    // place for "large".
    const qint64 room = PropertyList::kMaxDocumentSize - QFileInfo(fPath).size();
    ASSERT_GT(room, 10000);
    ASSERT_LT(room, 120000);

    SettingsStore store(fPath);
    QSignalSpy spy(&store, &SettingsStore::valueChanged);
    // With 90000 bytes of room, "medium" has 45000 characters and fits, while "large" has 91000
    // and cannot fit even alone.
    const QString medium(room / 2, QLatin1Char('m'));
    const QString large(room + 1000, QLatin1Char('l'));
    store.setObject(medium, QStringLiteral("medium"));
    store.setObject(large, QStringLiteral("large"));
    store.setObject(QStringLiteral("guest@example.org"), sPrefEmailStringKey);
    // Drops the signals of the three changes above, so that the one counted later comes from
    // taking "large" back.
    spy.clear();
    DiagnosticCapture capture;
    // One refused change makes the result false, although the other two are saved by the same
    // call.
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(capture.contains(QStringLiteral("Settings large not saved")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(capture.contains(QString::number(PropertyList::kMaxDocumentSize) +
                                 QStringLiteral("-byte limit")));
    // The refused change goes back to its saved value (none), the others are on disk.
    EXPECT_FALSE(store.objectForKey(QStringLiteral("large")).isValid());
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("large"));
    expected.insert(QStringLiteral("medium"), medium);
    expected.insert(sPrefEmailStringKey, QStringLiteral("guest@example.org"));
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(store.persistentDomain(), expected);

    // Nothing is left over to be tried again.
    capture.clear();
    // True and silent: the refused change was dropped rather than kept pending, unlike one held
    // back by a failed write.
    EXPECT_TRUE(store.synchronize());
    EXPECT_TRUE(capture.lines().isEmpty());

    // Room made by a removal in the same save counts.
    store.removeObjectForKey(numberedKey("v", 1));
    store.setObject(large, QStringLiteral("large"));
    // With 90000 bytes of room at the start, about 45000 are left after "medium". Removing a value
    // of 120000 raises that to about 165000, and the 91000 of "large" fit. Checking the size
    // before applying the removal would refuse it again.
    EXPECT_TRUE(store.synchronize());
    expected.remove(numberedKey("v", 1));
    expected.insert(QStringLiteral("large"), large);
    EXPECT_EQ(onDisk(), expected);
    EXPECT_LE(QFileInfo(fPath).size(), PropertyList::kMaxDocumentSize);
}

TEST_F(SettingsStoreTest, FileThatIsOnlyTooLargeIsLeftAloneAndChangesWaitForIt)
{
    const QByteArray document = tooLargeDocument();
    ASSERT_TRUE(TestSupport::writeFile(fPath, document));
    DiagnosticCapture capture;
    // A file over the limit is not treated as damaged: it may hold good settings, so it is neither
    // moved aside nor overwritten. The store starts empty and says why.
    SettingsStore store(fPath);
    EXPECT_TRUE(store.persistentDomain().isEmpty());
    EXPECT_TRUE(capture.contains(fPath + QStringLiteral(" is too large to read")))
        << capture.lines().join(QLatin1Char('\n')).toStdString();

    store.setObject(QStringLiteral("typed"), QStringLiteral("k"));
    // The change cannot be merged into a file that cannot be read, so the save fails and the
    // change stays in memory.
    EXPECT_FALSE(store.synchronize());
    // Reported once for this version of the file, not at every save.
    capture.clear();
    store.setObject(QStringLiteral("again"), QStringLiteral("k2"));
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TestSupport::readFile(fPath), document);
    EXPECT_TRUE(
        QDir(QFileInfo(fPath).absolutePath()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
    EXPECT_EQ(store.stringForKey(QStringLiteral("k")), QStringLiteral("typed"));

    // Once the file is usable again the held-back changes are saved over it.
    const QString temporary = fPath + QStringLiteral(".new");
    ASSERT_TRUE(PropertyListFile::write(
        QVariantMap{{QStringLiteral("theirs"), QStringLiteral("kept")}}, temporary));
    ASSERT_EQ(
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(fPath).constData()),
        0);
    const QVariantMap expected{{QStringLiteral("theirs"), QStringLiteral("kept")},
                               {QStringLiteral("k"), QStringLiteral("typed")},
                               {QStringLiteral("k2"), QStringLiteral("again")}};
    // Nothing calls synchronize() here. The store has to notice the new file by itself, take over
    // its key and add both changes it held back, the silent one included.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk() == expected; }, 5000));
    EXPECT_EQ(store.stringForKey(QStringLiteral("theirs")), QStringLiteral("kept"));
}

TEST_F(SettingsStoreTest, SaveIntoAFolderThatCannotExistFails)
{
    // The settings folder's place is taken by a regular file.
    ASSERT_TRUE(TestSupport::writeFile(fDir.filePath(QStringLiteral("config")), "a file"));
    DiagnosticCapture capture;
    // The constructor succeeds although the folder cannot be made; the trouble shows only when a
    // save is tried.
    SettingsStore store(fPath);
    store.setObject(QStringLiteral("v"), QStringLiteral("k"));
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(capture.contains(QStringLiteral("could not be saved to ") + fPath));
    EXPECT_EQ(TestSupport::readFile(fDir.filePath(QStringLiteral("config"))), "a file");

    // Once the name is free, the same pending change is saved without being set again, and the
    // folder is created on the way.
    ASSERT_TRUE(QFile::remove(fDir.filePath(QStringLiteral("config"))));
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk().value(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(SettingsStoreTest, TwoStoresOnOneFileKeepEachOthersChanges)
{
    // Both stores open before the file exists, so neither knows the other's key from the start.
    SettingsStore first(fPath);
    SettingsStore second(fPath);
    first.setObject(QStringLiteral("1"), QStringLiteral("a"));
    ASSERT_TRUE(first.synchronize());
    // The second store still has no "a" of its own in its changes. A save that wrote its whole
    // memory instead of merging its changes could lose that key. Removing a key that was never
    // there must do no harm to the merge.
    second.setObject(QStringLiteral("2"), QStringLiteral("b"));
    second.removeObjectForKey(QStringLiteral("never there"));
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("a"), QStringLiteral("1")},
                                     {QStringLiteral("b"), QStringLiteral("2")}}));
    // The second store took the first one's key over while merging.
    EXPECT_EQ(second.stringForKey(QStringLiteral("a")), QStringLiteral("1"));
    // The first store makes no call after its own save; it picks up "b" from the file while the
    // event loop runs.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return first.stringForKey(QStringLiteral("b")) == QStringLiteral("2"); }, 3000));
}

TEST(SettingsStandardTest, ResetBindsTheStandardStoreAndDropsBothLayers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.plist"));
    ASSERT_TRUE(
        TestSupport::writeFile(path, PropertyList::toXml(QVariantMap{{QStringLiteral("k"), 3}})));
    SettingsStore::resetStandardForTesting(path);
    // This reference is used again after the second reset, so a reset has to rebind the same
    // object to another file and not build a new one.
    SettingsStore &s = SettingsStore::standard();
    EXPECT_EQ(&s, &SettingsStore::standard());
    EXPECT_EQ(s.filePath(), path);
    EXPECT_EQ(s.integerForKey(QStringLiteral("k")), 3);
    s.registerDefaults({{QStringLiteral("r"), true}});
    s.setObject(QStringLiteral("unsaved"), QStringLiteral("u"));

    SettingsStore::resetStandardForTesting();
    // The expected path is built from XDG_CONFIG_HOME alone, so the test run needs that variable
    // set, and the folder there must hold no settings file with these keys.
    EXPECT_EQ(s.filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") +
                                QStringLiteral("/quil-rizudezivi/Quil-RizudEzivi.plist"));
    EXPECT_FALSE(s.objectForKey(QStringLiteral("k")).isValid());
    EXPECT_FALSE(s.boolForKey(QStringLiteral("r")));
    EXPECT_FALSE(s.objectForKey(QStringLiteral("u")).isValid());
    // A reset drops pending changes, whereas destroying a store saves them. Without that
    // difference, one test's unsaved values would end up in its old file.
    EXPECT_FALSE(PropertyList::readFile(path).toMap().contains(QStringLiteral("u")));
}

} // namespace
