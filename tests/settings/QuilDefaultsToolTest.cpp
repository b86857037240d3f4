/*
 * Runs the settings command-line tool as a real process, mostly through runTool, and checks three
 * things: its exit code, what it prints on each stream, and the property list it leaves on disk.
 * Every test works on the one file at AppPaths::settingsFilePath(), which the fixture removes
 * before and after, so steps inside a test build on each other while tests do not. The tests
 * expect exit code 0 for success, 1 when the key is absent or the stored file cannot be used, and
 * 2 when the arguments or the input are refused. Refusals are checked by comparing the file with
 * its earlier bytes.
 */
#include "SettingsTestHelpers.h"

#include "common/StoredPinValues.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/PosixIo.h"
#include "logging/PropertyListFile.h"
#include "plist/PropertyList.h"
#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class QuilDefaultsToolTest : public ::testing::Test
{
protected:
    // QFile::remove just returns false when there is no file, so a first run works too. Only the
    // settings file itself goes; a copy that the tool moved aside stays in the directory until a
    // test removes it.
    void SetUp() override { QFile::remove(AppPaths::settingsFilePath()); }
    void TearDown() override { QFile::remove(AppPaths::settingsFilePath()); }

    // Parses the file afresh on each call, so it shows what the tool really wrote. A result that
    // is no dictionary turns into an empty map, so comparing with an empty map would not tell an
    // empty file from a broken one.
    static QVariantMap onDisk()
    {
        return PropertyList::readFile(AppPaths::settingsFilePath()).toMap();
    }

    // The names of files that the tool set aside as unreadable, matched by wildcard because the
    // end of the name varies.
    static QStringList movedAside()
    {
        const QFileInfo settings(AppPaths::settingsFilePath());
        return settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt-*")});
    }
};

// Built from the constant, so the expected messages follow when the limit changes.
const QByteArray kLimitText =
    QByteArray::number(PropertyList::kMaxDocumentSize) + QByteArrayLiteral("-byte limit");

// Splits at spaces and drops empty parts, so "" gives no arguments at all. An argument that itself
// contains a space or must be empty cannot be written this way; such tests build the list by hand.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST_F(QuilDefaultsToolTest, WritesEachTypeAndReadsItBack)
{
    struct Case
    {
        const char *write;
        QVariant stored;
        QByteArray printed;
    };
    // Without a type option the value is stored as text even if it looks like a number, and "-5"
    // must not be taken for an option. The printed form does not show the type: true and the
    // integer 1 would both print as 1. The byte array needs its explicit length of 3, since it
    // starts with a zero byte that would otherwise end it at once.
    const Case cases[] = {
        {"write k hello", QStringLiteral("hello"), "hello\n"},
        {"write k -5", QStringLiteral("-5"), "-5\n"},
        {"write k -string 12", QStringLiteral("12"), "12\n"},
        {"write k -bool YES", true, "1\n"},
        {"write k -bool false", false, "0\n"},
        {"write k -bool 1", true, "1\n"},
        {"write k -int -40", qlonglong(-40), "-40\n"},
        {"write k -float 2.5", 2.5, "2.5\n"},
        {"write k -data 00fF10", QByteArray("\x00\xff\x10", 3), "00ff10\n"},
    };
    // All cases use the same key, so each write also has to replace a value that is often of
    // another type.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.write);
        const ToolResult w = runTool(words(c.write));
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        EXPECT_EQ(onDisk().value(QStringLiteral("k")), c.stored);
        const ToolResult r = runTool({QStringLiteral("read"), QStringLiteral("k")});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.printed);
    }
}

TEST_F(QuilDefaultsToolTest, PlistValueAndContainersAsXml)
{
    // A list inside a dictionary, with an integer next to a boolean, shows that nesting and
    // element types survive the way in and out.
    const QVariant value = QVariantMap{{QStringLiteral("a"), QVariantList{qlonglong(1), true}}};
    const QByteArray xml = PropertyList::toXml(value);
    ASSERT_EQ(runTool({QStringLiteral("write"), QStringLiteral("info"), QStringLiteral("-plist"),
                       QString::fromUtf8(xml)})
                  .exitCode,
              0);
    EXPECT_EQ(onDisk().value(QStringLiteral("info")), value);
    const ToolResult r = runTool({QStringLiteral("read"), QStringLiteral("info")});
    EXPECT_EQ(r.exitCode, 0);
    // The output is parsed and not compared as text, so the layout of the XML does not matter.
    EXPECT_EQ(PropertyList::fromXml(r.out), value);

    const ToolResult all = runTool({QStringLiteral("read")});
    EXPECT_EQ(all.exitCode, 0);
    // Without a key the whole settings dictionary is printed, so the value appears one level
    // deeper, under its key.
    EXPECT_EQ(PropertyList::fromXml(all.out),
              QVariant(QVariantMap{{QStringLiteral("info"), value}}));
}

TEST_F(QuilDefaultsToolTest, ReadingEverySettingMasksTheUploadPasswordAndNothingElse)
{
    // The accented letters make the argument, the file and the output all carry text beyond ASCII.
    const QString password = QStringLiteral("hunter2-\u00e9t\u00e9");
    for (const QStringList &w :
         {QStringList{QStringLiteral("write"), sPrefUploadPassword, password},
          QStringList{QStringLiteral("write"), sPrefUploadUserName, QStringLiteral("booth7")}})
        ASSERT_EQ(runTool(w).exitCode, 0);

    const ToolResult all = runTool(words("read"));
    ASSERT_EQ(all.exitCode, 0);
    EXPECT_FALSE(all.out.contains(password.toUtf8())) << all.out.toStdString();
    // The plain ASCII start is searched for as well, because a leak with the accented letters
    // escaped or encoded differently would slip past the check above.
    EXPECT_FALSE(all.out.contains("hunter2"));
    // The mask is eight asterisks although the password has eleven characters, so it does not give
    // away the length. The exact comparison also shows that the user name is left readable.
    EXPECT_EQ(PropertyList::fromXml(all.out),
              QVariant(QVariantMap{{sPrefUploadPassword, QStringLiteral("********")},
                                   {sPrefUploadUserName, QStringLiteral("booth7")}}));

    // Asked for by its key, and in an export (which an import must be able to restore), the
    // password is whole; the stored value is untouched.
    EXPECT_EQ(runTool({QStringLiteral("read"), sPrefUploadPassword}).out, password.toUtf8() + '\n');
    EXPECT_EQ(
        PropertyList::fromXml(runTool(words("export -")).out).toMap().value(sPrefUploadPassword),
        password);
    EXPECT_EQ(onDisk().value(sPrefUploadPassword), password);
}

TEST_F(QuilDefaultsToolTest, BadInputExitsTwoAndChangesNothing)
{
    ASSERT_EQ(runTool(words("write k kept")).exitCode, 0);
    // The raw bytes are kept, so even a rewrite with equal content but another layout would count
    // as a change.
    const QByteArray before = TestSupport::readFile(AppPaths::settingsFilePath());
    // These cover a missing or unknown command, a wrong number of arguments, an unknown type
    // option and values that do not fit their type. The twenty-digit number is past the 64-bit
    // maximum of 9223372036854775807; "abc" as data has an odd number of hexadecimal digits, while
    // "zz" has an even number but no valid ones. The writes aim at the existing key k, so a partly
    // applied one would show.
    const char *const cases[] = {
        "",
        "frobnicate",
        "read a b",
        "write",
        "write k",
        "write k -int",
        "write k -int 12x",
        "write k -int 99999999999999999999",
        "write k -bool maybe",
        "write k -float abc",
        "write k -float inf",
        "write k -data abc",
        "write k -data zz",
        "write k -plist <nope>",
        "write k -colour red",
        "write k a b c",
        "delete",
        "export",
        "import",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        const ToolResult r = runTool(words(c));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), before);
    }
    // Values that look acceptable but that the file cannot hold as given.
    const QStringList valueCases[] = {
        {QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("bell \x07")},
        // Digits of another script are no hexadecimal digits.
        {QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("-data"),
         QStringLiteral("\u0661\u0662")},
    };
    // The first value holds a control character that XML 1.0 does not allow. The second has two
    // digits, an even count, so the length check alone would let it pass.
    for (const QStringList &args : valueCases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ToolResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), before);
    }
    EXPECT_TRUE(runTool({}).err.contains("Usage: quil-defaults"));
}

// Exit code 1 lets a script tell an absent key from a malformed call, which gives 2. Another key
// is stored first, so the file exists and only the key is missing.
TEST_F(QuilDefaultsToolTest, MissingKeyExitsOne)
{
    ASSERT_EQ(runTool(words("write present yes")).exitCode, 0);
    for (const char *c : {"read absent", "delete absent"}) {
        SCOPED_TRACE(c);
        const ToolResult r = runTool(words(c));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("no setting absent")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("present"), QStringLiteral("yes")}}));
}

TEST_F(QuilDefaultsToolTest, DeleteRemovesOnlyThatKey)
{
    ASSERT_EQ(runTool(words("write a 1")).exitCode, 0);
    ASSERT_EQ(runTool(words("write b 2")).exitCode, 0);
    ASSERT_EQ(runTool(words("delete a")).exitCode, 0);
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("b"), QStringLiteral("2")}}));
}

TEST_F(QuilDefaultsToolTest, ExportAndImportMerge)
{
    QTemporaryDir dir;
    ASSERT_EQ(runTool(words("write a -int 1")).exitCode, 0);
    ASSERT_EQ(runTool(words("write b old")).exitCode, 0);

    const QString exported = dir.filePath(QStringLiteral("export.plist"));
    ASSERT_EQ(runTool({QStringLiteral("export"), exported}).exitCode, 0);
    EXPECT_EQ(PropertyList::readFile(exported).toMap(), onDisk());
    const ToolResult toStdout = runTool(words("export -"));
    EXPECT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(PropertyList::fromXml(toStdout.out).toMap(), onDisk());

    const QString incoming = dir.filePath(QStringLiteral("in.plist"));
    ASSERT_TRUE(TestSupport::writeFile(
        incoming, PropertyList::toXml(QVariantMap{{QStringLiteral("b"), QStringLiteral("new")},
                                                  {QStringLiteral("c"), true}})));
    ASSERT_EQ(runTool({QStringLiteral("import"), incoming}).exitCode, 0);
    // A lone dash stands for standard input, which runTool fills from its second argument.
    ASSERT_EQ(
        runTool(words("import -"), PropertyList::toXml(QVariantMap{{QStringLiteral("d"), 2.5}}))
            .exitCode,
        0);
    // Import merges key by key: a is untouched, b goes from "old" to "new", c comes from the file
    // and d from standard input.
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("a"), qlonglong(1)},
                                     {QStringLiteral("b"), QStringLiteral("new")},
                                     {QStringLiteral("c"), true},
                                     {QStringLiteral("d"), 2.5}}));

    // Something that is not a dictionary, or no property list at all, is refused.
    const QString notDict = dir.filePath(QStringLiteral("array.plist"));
    ASSERT_TRUE(TestSupport::writeFile(notDict, PropertyList::toXml(QVariantList{qlonglong(1)})));
    const QByteArray before = TestSupport::readFile(AppPaths::settingsFilePath());
    // One path holds a valid property list whose top level is an array, the other does not exist.
    // Both count as bad input, and the file is compared once after all the refused imports.
    for (const QString &bad : {notDict, dir.filePath(QStringLiteral("missing.plist"))}) {
        SCOPED_TRACE(bad.toStdString());
        const ToolResult r = runTool({QStringLiteral("import"), bad});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(runTool(words("import -"), "garbage").exitCode, 2);
    EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), before);
}

TEST_F(QuilDefaultsToolTest, ReadOfNoFileIsEmptyAndOfUnreadableFileFails)
{
    // No settings file is a normal state and reads as an empty dictionary, unlike a file that
    // exists but cannot be parsed.
    const ToolResult empty = runTool(words("read"));
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(PropertyList::fromXml(empty.out), QVariant(QVariantMap()));

    ASSERT_TRUE(TestSupport::writeFile(AppPaths::settingsFilePath(), "not a plist"));
    const ToolResult r = runTool(words("read"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot be read"));
    // Reading must leave the broken file where it is; only a change moves it aside.
    EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), "not a plist");

    // A write never overwrites it: the file is moved aside first, and the new one holds the
    // change with a note saying where the old one went (a running station writes its settings
    // back into it; see ExternalChangeTest), and the keys removed since.
    const ToolResult w = runTool(words("write k v"));
    EXPECT_EQ(w.exitCode, 0);
    EXPECT_TRUE(w.err.contains("moved it aside")) << w.err.toStdString();
    const QFileInfo settings(AppPaths::settingsFilePath());
    const QStringList aside =
        settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = settings.dir().filePath(aside.first());
    EXPECT_EQ(TestSupport::readFile(asidePath), "not a plist");
    // The failed delete must not add its key to the note. In contrast, remove-pin succeeds with no
    // PIN stored, and its three keys are noted as removed.
    ASSERT_EQ(runTool(words("delete gone")).exitCode, 1);
    ASSERT_EQ(runTool(words("remove-pin")).exitCode, 0);
    // A further write must keep the note as it is, including the path of the file moved aside.
    ASSERT_EQ(runTool(words("write again yes")).exitCode, 0);
    // Lists compare in order, so the tool has to record the keys in this sequence.
    const QVariantList removedPinKeys{sPrefOperatorPinHash, sPrefOperatorPinFailures,
                                      sPrefOperatorPinLockedUntil};
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")},
                                     {QStringLiteral("again"), QStringLiteral("yes")},
                                     {sPrefSettingsRebuilt,
                                      QVariantMap{{QStringLiteral("movedAsideTo"), asidePath},
                                                  {QStringLiteral("removed"), removedPinKeys}}}}));

    // A station that starts on it has no settings of its own to write back: it takes the file
    // as it is and drops the note.
    {
        // The note is already hidden from the store's view of the settings before synchronize()
        // takes it out of the file.
        SettingsStore store(AppPaths::settingsFilePath());
        EXPECT_EQ(store.persistentDomain(),
                  (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")},
                               {QStringLiteral("again"), QStringLiteral("yes")}}));
        ASSERT_TRUE(store.synchronize());
    }
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")},
                                     {QStringLiteral("again"), QStringLiteral("yes")}}));
    // The fixture does not remove this copy, and movedAside() in a later test would find it.
    QFile::remove(asidePath);
}

TEST_F(QuilDefaultsToolTest, WriteThatWouldTakeTheFilePastTheLimitIsRefused)
{
    // 150 values of 120,000 characters are more than the file may hold. The first 137 go straight
    // into the file to keep the test quick; the tool writes the ones around the limit.
    const QString path = AppPaths::settingsFilePath();
    // The values alone come to 16,440,000 characters after 137 entries and 16,920,000 after 141.
    // The limit has to fall in between for the loop to see both outcomes, so a change to the limit
    // or to this length means choosing new counts.
    const QString value(120000, QLatin1Char('v'));
    QVariantMap expected = largeValues("v", 137, value.size());
    ASSERT_TRUE(TestSupport::writeFile(path, PropertyList::toXml(expected)));
    int accepted = 0;
    int refused = 0;
    for (int i = 138; i <= 141; ++i) {
        SCOPED_TRACE(i);
        const QByteArray before = TestSupport::readFile(path);
        const ToolResult r = runTool({QStringLiteral("write"), numberedKey("v", i), value});
        if (r.exitCode == 0) {
            // All values have the same length, so once one is refused no later one can fit.
            EXPECT_EQ(refused, 0) << "accepted after a refusal";
            expected.insert(numberedKey("v", i), value);
            ++accepted;
        } else {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.contains(kLimitText)) << r.err.toStdString();
            EXPECT_EQ(TestSupport::readFile(path), before);
            ++refused;
        }
        EXPECT_LE(QFileInfo(path).size(), PropertyList::kMaxDocumentSize);
    }
    // Proves that the loop really crossed the limit and that both branches above ran.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(onDisk(), expected);
    // What still fits is still written.
    const ToolResult small = runTool(words("write small yes"));
    EXPECT_EQ(small.exitCode, 0) << small.err.toStdString();
    expected.insert(QStringLiteral("small"), QStringLiteral("yes"));
    EXPECT_EQ(onDisk(), expected);
    // Reaching the limit is not damage, so no refusal may lead to the file being set aside.
    EXPECT_TRUE(movedAside().isEmpty());
}

TEST_F(QuilDefaultsToolTest, ImportThatWouldTakeTheFilePastTheLimitIsRefused)
{
    // A dictionary of about 14.8 MB fits, another 3 MB on top of it does not.
    QTemporaryDir dir;
    // The different prefixes keep the keys apart, so merging adds entries instead of replacing
    // them: 14,760,000 plus 3,000,000 characters. Each file fits by itself, so the refusal must
    // come from the merged result and not from reading the second file.
    const QVariantMap first = largeValues("a", 123, 120000);
    const QVariantMap second = largeValues("b", 25, 120000);
    const QString firstPath = dir.filePath(QStringLiteral("first.plist"));
    const QString secondPath = dir.filePath(QStringLiteral("second.plist"));
    ASSERT_TRUE(PropertyListFile::write(first, firstPath));
    ASSERT_TRUE(PropertyListFile::write(second, secondPath));

    ASSERT_EQ(runTool({QStringLiteral("import"), firstPath}).exitCode, 0);
    // The same dictionary again leaves the size as it is: only the result counts.
    const ToolResult again = runTool({QStringLiteral("import"), firstPath});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    const QByteArray before = TestSupport::readFile(AppPaths::settingsFilePath());

    const ToolResult r = runTool({QStringLiteral("import"), secondPath});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(kLimitText)) << r.err.toStdString();
    EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), before);
    // The import is all or nothing: none of the second file's keys may have got in, even though
    // some of them would have fitted.
    EXPECT_EQ(onDisk(), first);
}

TEST_F(QuilDefaultsToolTest, FileThatIsOnlyTooLargeIsReportedSoAndLeftAlone)
{
    const QString path = AppPaths::settingsFilePath();
    const QByteArray document = tooLargeDocument();
    ASSERT_TRUE(TestSupport::writeFile(path, document));
    QTemporaryDir dir;
    const QString incoming = dir.filePath(QStringLiteral("in.plist"));
    ASSERT_TRUE(PropertyListFile::write(QVariantMap{{QStringLiteral("k"), true}}, incoming));
    const QStringList cases[] = {
        {QStringLiteral("read")},
        {QStringLiteral("read"), QStringLiteral("big")},
        {QStringLiteral("export"), QStringLiteral("-")},
        {QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("v")},
        {QStringLiteral("delete"), QStringLiteral("big")},
        {QStringLiteral("import"), incoming},
    };
    // The exit code is 1 and not 2, because the stored file is at fault and not the arguments.
    // Unlike an unparsable file, this one is not moved aside even by commands that change
    // settings. As nothing may alter it, the same document serves all the cases.
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ToolResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("too large to read")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(kLimitText)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(movedAside().isEmpty());
        EXPECT_EQ(TestSupport::readFile(path), document);
    }
}

TEST_F(QuilDefaultsToolTest, ImportFromAPipeReadsItToItsEndWithinTheLimit)
{
    // About 1 MB, many times what a pipe holds at once.
    QVariantMap values = largeValues("p", 200, 5000);
    // Values other than text make sure that types survive the pipe too.
    values.insert(QStringLiteral("number"), qlonglong(7));
    values.insert(QStringLiteral("list"), QVariantList{QStringLiteral("x"), true});
    ASSERT_TRUE(TestSupport::writeFile(AppPaths::settingsFilePath(), PropertyList::toXml(values)));
    struct Case
    {
        const char *name;
        const char *pipeline; // $0 is the tool, $1 the config home the import goes to
        int exitCode;
        QByteArray err;
        bool imported;
    };
    // In the first case the config home is set for the import alone. Export therefore reads this
    // test's file and import writes elsewhere; with one shared file the comparison would prove
    // nothing. The second case sends data that is no property list either, so the expected message
    // shows that the size check comes first.
    const Case cases[] = {
        {"export piped into import",
         "\"$0\" export - | XDG_CONFIG_HOME=\"$1\" \"$0\" import -",
         0,
         {},
         true},
        {"200 MB", "yes | head -c 200000000 | XDG_CONFIG_HOME=\"$1\" \"$0\" import -", 2,
         QByteArrayLiteral("standard input is larger than the ") + kLimitText, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir other;
        const QString target =
            other.filePath(QStringLiteral("quil-rizudezivi/Quil-RizudEzivi.plist"));
        QProcess p;
        // The arguments after the script text become $0 and $1, so the shell does not parse the
        // paths as code and they need no escaping.
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QString::fromUtf8(c.pipeline), toolPath(), other.path()});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        // A pipeline ends with the status of its last command, which is the import in both cases.
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        // An empty array is contained in any other, so the successful case sets no condition on
        // the error output.
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        if (c.imported)
            EXPECT_EQ(PropertyList::readFile(target).toMap(), values);
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(QuilDefaultsToolTest, ImportWaitsForTheRestOfAPipe)
{
    const QVariantMap values{{QStringLiteral("first"), QStringLiteral("1")},
                             {QStringLiteral("second"), QString(1000, QLatin1Char('2'))}};
    const QByteArray document = PropertyList::toXml(values);
    int fds[2];
    // Close-on-exec keeps the write end out of the tool. If the tool inherited it, the pipe would
    // still have a writer after the test closes its own end, and the import would wait forever for
    // the end of input.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int readEnd = fds[0];
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, after QProcess has set up the null device as
    // standard input, and puts the pipe in its place. The copy made by dup2 does not carry the
    // close-on-exec flag, so it survives the start of the tool. Only async-signal-safe calls
    // belong here.
    p.setChildProcessModifier([readEnd] { ::dup2(readEnd, STDIN_FILENO); });
    p.start(toolPath(), {QStringLiteral("import"), QStringLiteral("-")});
    // The result is only stored here and asserted further down, so that a failed start does not
    // leave the test before the descriptors are closed and the signal handler is restored.
    const bool started = p.waitForStarted(10000);
    ::close(readEnd);
    // A tool that gives up early must not end the test with SIGPIPE.
    const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    PosixIo::writeAll(fds[1], document.left(document.size() / 2));
    // The second part follows only once the tool has taken the first.
    const bool taken = QTest::qWaitFor(
        [&] {
            // FIONREAD reports how many bytes are still unread in the pipe. Zero means the tool
            // has taken the first half and now faces an empty pipe that is still open, which it
            // must not mistake for the end. Starting at -1 keeps an unset value from passing as
            // zero.
            int waiting = -1;
            return ::ioctl(fds[1], FIONREAD, &waiting) == 0 && waiting == 0;
        },
        10000);
    // Only closing the write end after this tells the tool that the document is complete.
    PosixIo::writeAll(fds[1], document.mid(document.size() / 2));
    ::close(fds[1]);
    // The handler belongs to the whole process, so it has to be back in place before an assertion
    // can end the test.
    std::signal(SIGPIPE, oldHandler);
    ASSERT_TRUE(started);
    EXPECT_TRUE(taken);
    // It may have ended already while the test waited above.
    ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(onDisk(), values);
}

} // namespace

TEST_F(QuilDefaultsToolTest, SetPinStoresOnlyASaltedHashOfTheFirstLineAndClearsTheLock)
{
    // A failure count is stored first, so that its absence after set-pin proves that it was
    // cleared.
    ASSERT_EQ(runTool({QStringLiteral("write"), sPrefOperatorPinFailures, QStringLiteral("-int"),
                       QStringLiteral("4")})
                  .exitCode,
              0);
    const ToolResult set = runTool(words("set-pin"), "80417\nignored\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_FALSE(set.out.contains("80417"));
    EXPECT_FALSE(set.err.contains("80417"));
    const QString stored = onDisk().value(sPrefOperatorPinHash).toString();
    // The stored text is checked through OperatorPin::verify, because a salted hash cannot be
    // compared with a fixed expected string.
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("80417"), stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("80417")));
    EXPECT_FALSE(onDisk().contains(sPrefOperatorPinFailures));

    // A look at every setting does not show the hash either.
    const ToolResult all = runTool(words("read"));
    EXPECT_FALSE(all.out.contains(stored.toUtf8()));
    EXPECT_EQ(PropertyList::fromXml(all.out).toMap().value(sPrefOperatorPinHash),
              QStringLiteral("********"));

    // A bad PIN, no PIN or an argument change nothing.
    const struct
    {
        const char *name;
        QStringList args;
        QByteArray input;
    } bad[] = {
        {"too short", words("set-pin"), "123\n"},
        {"letters", words("set-pin"), "12ab\n"},
        {"no input", words("set-pin"), ""},
        {"the PIN as an argument", words("set-pin 55555"), "55555\n"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTool(c.args, c.input).exitCode, 2);
        EXPECT_EQ(onDisk().value(sPrefOperatorPinHash).toString(), stored);
    }

    ASSERT_EQ(runTool(words("remove-pin")).exitCode, 0);
    EXPECT_FALSE(onDisk().contains(sPrefOperatorPinHash));
}

TEST_F(QuilDefaultsToolTest, SetPinAndRemovePinRecoverFromAnyStoredValue)
{
    // Each case replaces the whole file, so no case depends on what the one before left behind.
    for (const StoredPinValues::Case &c : StoredPinValues::cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            TestSupport::writeFile(AppPaths::settingsFilePath(),
                                   PropertyList::toXml(StoredPinValues::settingsWith(c.stored))));
        // Whatever is there stays out of a look at every setting.
        const ToolResult all = runTool(words("read"));
        ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
        // An invalid variant stands for a case with no stored value. The key must then be missing
        // from the output rather than shown as a mask, since a mask would suggest that a PIN is
        // set.
        EXPECT_EQ(PropertyList::fromXml(all.out).toMap().value(sPrefOperatorPinHash),
                  c.stored.isValid() ? QVariant(QStringLiteral("********")) : QVariant());

        const ToolResult removed = runTool(words("remove-pin"));
        ASSERT_EQ(removed.exitCode, 0) << removed.err.toStdString();
        EXPECT_FALSE(onDisk().contains(sPrefOperatorPinHash));
        // Removing the PIN must not switch off the lockdown setting stored beside it.
        EXPECT_TRUE(onDisk().value(sPrefKioskLockdown).toBool());
    }

    // A new PIN takes the place of a value that is no text at all (one case: the hash is slow
    // on purpose).
    ASSERT_TRUE(TestSupport::writeFile(
        AppPaths::settingsFilePath(), PropertyList::toXml(StoredPinValues::settingsWith(QVariantMap{
                                          {QStringLiteral("hash"), QStringLiteral("x")}}))));
    const ToolResult set = runTool(words("set-pin"), "80246\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("80246"),
                                    onDisk().value(sPrefOperatorPinHash).toString()));
}
