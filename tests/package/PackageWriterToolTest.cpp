// quil-package as an operator runs it: make writes a package and prints where, read prints the
// guest data, failures say why on standard error, and the station's settings stay untouched.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"

namespace {

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList leftInTemp; // what the run left in its temporary folder
};

ToolRun runTool(const QStringList &arguments)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quil-package");
    QTemporaryDir temp;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    ToolRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.leftInTemp =
        QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return run;
}

class PackageWriterToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/quil-package")))
            << "quil-package is built next to the tests";
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("photo.jpg")),
                                               PackageFixtures::jpegWithOrientation(900, 600, 8));
        ASSERT_FALSE(fPhoto.isEmpty());
        fFolder = fDir.filePath(QStringLiteral("ForWeb"));
    }

    QTemporaryDir fDir;
    QString fPhoto;
    QString fFolder;
};

TEST_F(PackageWriterToolTest, MakeWritesTheUprightPackageAndReadPrintsItsGuestData)
{
    const QString settingsFile = AppPaths::settingsFilePath();
    ASSERT_FALSE(QFileInfo::exists(settingsFile));

    const ToolRun made =
        runTool({QStringLiteral("make"), QStringLiteral("--folder"), fFolder,
                 QStringLiteral("--customer-id"), QStringLiteral("C17"), QStringLiteral("--email"),
                 QStringLiteral("zoë@example.com"), QStringLiteral("--emails"),
                 QStringLiteral("a@b.ch, c@d.ch"), QStringLiteral("--mobile"),
                 QStringLiteral("079 123 45 67"), QStringLiteral("--fuse-action"),
                 QStringLiteral("PrintTwice"), fPhoto});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(made.leftInTemp, QStringList()); // its throw-away settings are gone
    const QString package = QString::fromLocal8Bit(made.out).trimmed();
    EXPECT_TRUE(package.startsWith(fFolder + QLatin1Char('/')));
    EXPECT_TRUE(package.endsWith(QStringLiteral(".jpg")));
    EXPECT_TRUE(QFileInfo(package).fileName().startsWith(QStringLiteral("C17_")));
    const QImage image(package);
    EXPECT_EQ(image.size(), QSize(640, 427)); // shown 900 x 600, stored turned by tag 8
    EXPECT_TRUE(PackageFixtures::looksUpright(image));

    const QVariantMap expected{
        {QStringLiteral("KV_norvaleInfo"),
         QVariantMap{{QStringLiteral("prefCustomerIdKey"), QStringLiteral("C17")},
                     {QStringLiteral("email"), QStringLiteral("zoë@example.com")},
                     {QStringLiteral("emails"), QVariantList{QStringLiteral("a@b.ch, c@d.ch")}},
                     {QStringLiteral("mobile"), QStringLiteral("079 123 45 67")},
                     {QStringLiteral("prefCustomFuseAction"), QStringLiteral("PrintTwice")}}}};
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package), QVariant(expected));
    // The whole comment is the XML document, for any EXIF reader.
    EXPECT_EQ(PackageFixtures::exiftoolUserComment(package), PropertyList::toXml(expected));

    const ToolRun read = runTool({QStringLiteral("read"), package});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.startsWith("<?xml"));
    EXPECT_EQ(PropertyList::fromXml(read.out), QVariant(expected));

    // The run's settings were its own: the station's settings file was never written.
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
}

TEST_F(PackageWriterToolTest, DefaultImageTakesThePlaceOfThePhoto)
{
    const QString defaultImage =
        PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("default.png")),
                                      PackageFixtures::pngWithOrientation(120, 80, std::nullopt));
    const ToolRun made = runTool({QStringLiteral("make"), QStringLiteral("--folder"), fFolder,
                                  QStringLiteral("--customer-id"), QStringLiteral("D1"),
                                  QStringLiteral("--default-image"), defaultImage, fPhoto});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(QImage(QString::fromLocal8Bit(made.out).trimmed()).size(), QSize(120, 80));
}

TEST_F(PackageWriterToolTest, FailuresSayWhyAndExitNonZero)
{
    const QString notAPackage =
        PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("plain.jpg")),
                                      PackageFixtures::jpegWithOrientation(32, 32, std::nullopt));
    const QString broken = PackageFixtures::writeFixture(
        fDir.filePath(QStringLiteral("broken.jpg")),
        PackageFixtures::jpegWithOrientation(64, 64, std::nullopt).left(300));
    struct Case
    {
        const char *name;
        QStringList arguments;
        int exitCode;
        const char *says;
    };
    const Case cases[] = {
        {"a missing photo",
         {"make", "--folder", fFolder, "--customer-id", "C1", fDir.filePath("none.jpg")},
         1,
         "does not exist"},
        {"a truncated photo",
         {"make", "--folder", fFolder, "--customer-id", "C1", broken},
         1,
         "Premature end"},
        {"a customer identifier with a separator",
         {"make", "--folder", fFolder, "--customer-id", "../C1", fPhoto},
         1,
         "path separator"},
        {"no customer identifier", {"make", "--folder", fFolder, fPhoto}, 2, "--customer-id"},
        {"no folder", {"make", "--customer-id", "C1", fPhoto}, 2, "--folder"},
        {"an unknown option", {"make", "--colour", "red", fPhoto}, 2, "unknown option"},
        {"read of a JPEG without guest data", {"read", notAPackage}, 1, "no embedded"},
        {"read of a missing file", {"read", fDir.filePath("none.jpg")}, 1, "no embedded"},
        {"an unknown command", {"print"}, 2, "unknown command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.leftInTemp, QStringList());
    }
    // Nothing was left in the folder by the failed makes.
    QStringList left;
    for (const QString &day : QDir(fFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        left += QDir(fFolder + QLatin1Char('/') + day)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    EXPECT_EQ(left, QStringList());
}

} // namespace
