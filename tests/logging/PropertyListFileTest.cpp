/*
 * Checks that a property list is written completely or not at all. Both tests write into a
 * temporary folder, read the document back with PropertyList, and list the folder, hidden files
 * included, to see that nothing else was left there.
 */
#include "logging/PropertyListFile.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Mixes text that needs escaping in XML, a negative number and a nested list. The byte array is
// given its length because its first byte is zero.
QVariantMap document()
{
    return {{QStringLiteral("text"), QStringLiteral("Zoë <&>")},
            {QStringLiteral("number"), qlonglong(-42)},
            {QStringLiteral("list"), QVariantList{true, QByteArray("\x00\x01", 2)}}};
}

TEST(PropertyListFile, WritesInOneStepWithTheModeAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    QString error;
    ASSERT_TRUE(PropertyListFile::write(QVariantMap{{QStringLiteral("old"), true}}, path, &error))
        << error.toStdString();
    // The file exists already, so this write has to replace both its content and its mode.
    ASSERT_TRUE(PropertyListFile::write(document(), path, &error, 0600)) << error.toStdString();
    EXPECT_EQ(PropertyList::readFile(path, &error), document());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, not just the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the document is left in the folder: no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("settings.plist")});
}

TEST(PropertyListFile, AFailureLeavesTheOldFileAndNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    ASSERT_TRUE(PropertyListFile::write(document(), path));
    const struct
    {
        const char *name;
        QVariant value;
        QString path;
    } cases[] = {
        // A folder that is a regular file cannot hold anything, even for root.
        {"folder is a file", QVariantMap{},
         dir.filePath(QStringLiteral("settings.plist/in.plist"))},
        {"no property-list value", QVariant::fromValue(QObject::staticMetaObject.className()),
         path},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PropertyListFile::write(c.value, c.path, &error));
        EXPECT_FALSE(error.isEmpty());
        // In both cases settings.plist must still hold the first document, whether it was the
        // target itself or stood in the place of a folder.
        EXPECT_EQ(PropertyList::readFile(path), document());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("settings.plist")});
    }
}

} // namespace
