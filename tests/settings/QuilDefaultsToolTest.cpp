#include "SettingsTestHelpers.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class QuilDefaultsToolTest : public ::testing::Test
{
protected:
    void SetUp() override { QFile::remove(AppPaths::settingsFilePath()); }
    void TearDown() override { QFile::remove(AppPaths::settingsFilePath()); }

    static QVariantMap onDisk()
    {
        return PropertyList::readFile(AppPaths::settingsFilePath()).toMap();
    }
};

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
    const QVariant value = QVariantMap{{QStringLiteral("a"), QVariantList{qlonglong(1), true}}};
    const QByteArray xml = PropertyList::toXml(value);
    ASSERT_EQ(runTool({QStringLiteral("write"), QStringLiteral("info"), QStringLiteral("-plist"),
                       QString::fromUtf8(xml)})
                  .exitCode,
              0);
    EXPECT_EQ(onDisk().value(QStringLiteral("info")), value);
    const ToolResult r = runTool({QStringLiteral("read"), QStringLiteral("info")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(PropertyList::fromXml(r.out), value);

    const ToolResult all = runTool({QStringLiteral("read")});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(PropertyList::fromXml(all.out),
              QVariant(QVariantMap{{QStringLiteral("info"), value}}));
}

TEST_F(QuilDefaultsToolTest, BadInputExitsTwoAndChangesNothing)
{
    ASSERT_EQ(runTool(words("write k kept")).exitCode, 0);
    const QByteArray before = TestSupport::readFile(AppPaths::settingsFilePath());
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
    for (const QStringList &args : valueCases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ToolResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), before);
    }
    EXPECT_TRUE(runTool({}).err.contains("Usage: quil-defaults"));
}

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
    ASSERT_EQ(
        runTool(words("import -"), PropertyList::toXml(QVariantMap{{QStringLiteral("d"), 2.5}}))
            .exitCode,
        0);
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("a"), qlonglong(1)},
                                     {QStringLiteral("b"), QStringLiteral("new")},
                                     {QStringLiteral("c"), true},
                                     {QStringLiteral("d"), 2.5}}));

    // Something that is not a dictionary, or no property list at all, is refused.
    const QString notDict = dir.filePath(QStringLiteral("array.plist"));
    ASSERT_TRUE(TestSupport::writeFile(notDict, PropertyList::toXml(QVariantList{qlonglong(1)})));
    const QByteArray before = TestSupport::readFile(AppPaths::settingsFilePath());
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
    const ToolResult empty = runTool(words("read"));
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(PropertyList::fromXml(empty.out), QVariant(QVariantMap()));

    ASSERT_TRUE(TestSupport::writeFile(AppPaths::settingsFilePath(), "not a plist"));
    const ToolResult r = runTool(words("read"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot be read"));
    EXPECT_EQ(TestSupport::readFile(AppPaths::settingsFilePath()), "not a plist");

    // A write never overwrites it: the file is moved aside first.
    const ToolResult w = runTool(words("write k v"));
    EXPECT_EQ(w.exitCode, 0);
    EXPECT_TRUE(w.err.contains("moved it aside")) << w.err.toStdString();
    EXPECT_EQ(onDisk(), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
    const QFileInfo settings(AppPaths::settingsFilePath());
    const QStringList aside =
        settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(settings.dir().filePath(aside.first())), "not a plist");
    QFile::remove(settings.dir().filePath(aside.first()));
}

} // namespace
