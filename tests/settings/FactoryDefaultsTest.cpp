/*
 * Checks the factory defaults from two sides: the values in the shipped property list, and what
 * happens when a good or unusable list is registered with a store. The first test reads the real
 * resources. The others call usePrefix() to redirect the resources folder, write their own list
 * there and give it to a store in a temporary folder. The prefix is shared by the whole process,
 * so TearDown clears it.
 */
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "plist/PropertyList.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Points the resources folder at a temporary prefix for one test.
class FactoryDefaultsTest : public ::testing::Test
{
protected:
    // Both folders belong to the fixture, so each test gets new ones and they are deleted with it.
    QTemporaryDir fPrefix;
    QTemporaryDir fSettings;

    // Runs even for the test that sets no prefix. A prefix left behind would make a later test
    // look for the shipped file in a deleted folder.
    void TearDown() override { AppPaths::setPrefixForTesting(QString()); }

    // Call this before load() or setupFactoryDefaults(). It asks for the resources folder only
    // after the prefix is set, so the path returned lies under the temporary one. The file itself
    // is left for the test to write.
    QString usePrefix()
    {
        AppPaths::setPrefixForTesting(fPrefix.path());
        return AppPaths::resourcesDir() + QStringLiteral("/FactoryDefault.plist");
    }
    QString settingsPath() const { return fSettings.filePath(QStringLiteral("s.plist")); }
};

TEST_F(FactoryDefaultsTest, ShippedFileHoldsTheStationsDefaults)
{
    const QVariantMap d = FactoryDefaults::load();
    ASSERT_FALSE(d.isEmpty()) << AppPaths::resourcesDir().toStdString();
    EXPECT_EQ(d.value(sPrefGenerateForWebFile), true);
    EXPECT_EQ(d.value(sPrefSelectedEditableTextValue), QStringLiteral("never"));
    EXPECT_EQ(d.value(sPrefSelectedEditableTextValue2), QStringLiteral("never"));
    EXPECT_EQ(d.value(sPrefDoPrintQuilPackageNumber), qlonglong(1));
    // Compared as a double, so the file may hold the number as an integer or as a real.
    EXPECT_DOUBLE_EQ(d.value(sPrefDaysToSaveLogsKey).toDouble(), 7.0);
    EXPECT_EQ(d.value(sPrefCustomFuseAction).toString().toLower(), QStringLiteral("upload.pt5"));
    EXPECT_EQ(d.value(sPrefStationFormKind), kStationFormKindEmail);
    EXPECT_EQ(d.value(sPrefTypoRescue), true);
    EXPECT_EQ(d.value(sPrefKioskLockdown), true);
    EXPECT_EQ(d.value(sPrefHideCursor), QStringLiteral("auto"));
    EXPECT_EQ(d.value(sPrefMobileRegion), QStringLiteral("US"));
    EXPECT_EQ(d.value(sPrefMaxPhotoFileSize), qlonglong(200'000'000));
    EXPECT_EQ(d.value(sPrefThankYouSeconds), qlonglong(3));
    EXPECT_EQ(d.value(sPrefIdleResetSeconds), qlonglong(90));

    // The two format strings take different numbers of arguments, three and one, so they cannot be
    // swapped for each other. The first breaks its lines with U+2028, the Unicode line separator,
    // and must hold no line feed.
    const QString first = d.value(sPrefBrindleFormatStringKey).toString();
    const QString second = d.value(sPrefBrindleFormatStringKey2).toString();
    EXPECT_EQ(first.count(QStringLiteral("%@")), 3);
    EXPECT_EQ(second.count(QStringLiteral("%@")), 1);
    EXPECT_TRUE(first.contains(QChar(0x2028)));
    EXPECT_FALSE(first.contains(QLatin1Char('\n')));

    // The default image the factory value names ships among the resources, as a picture.
    const QString image = AppPaths::resourcePath(
        QFileInfo(d.value(sPrefDefaultEmailImageName).toString()).fileName());
    ASSERT_FALSE(image.isEmpty());
    // QImage is null when the data cannot be decoded, so a file that merely exists under the right
    // name is not enough.
    EXPECT_FALSE(QImage(image).isNull()) << image.toStdString();

    // No account, no password and no operator PIN ship with the station; no form state either.
    for (const QString &key :
         {sPrefUploadServerHost, sPrefUploadUserName, sPrefUploadPassword, sPrefUploadEvent,
          sPrefUploadClientId, sPrefEmailStringKey, sPrefCustomerIdKey, sPrefInfoFromQuilKey,
          sPrefOperatorPinHash, sPrefOperatorPinFailures, sPrefOperatorPinLockedUntil}) {
        SCOPED_TRACE(key.toStdString());
        // The key itself must be absent. An empty value would still be registered as a default.
        EXPECT_FALSE(d.contains(key));
    }
    // Catches a stray or misspelt entry that the checks by name above would not notice.
    for (auto it = d.cbegin(); it != d.cend(); ++it)
        EXPECT_TRUE(it.key().startsWith(QStringLiteral("pref"))) << it.key().toStdString();
}

TEST_F(FactoryDefaultsTest, GoodFileIsRegisteredAndLogged)
{
    const QString file = usePrefix();
    ASSERT_TRUE(TestSupport::writeFile(
        file, PropertyList::toXml(
                  QVariantMap{{sPrefConfirmEmailStringKey, QStringLiteral("factory@example.org")},
                              {sPrefUploadPassword, QStringLiteral("hunter2")}})));
    SettingsStore store(settingsPath());
    // Starts before the registration, so that the capture sees what it logs: the ordinary value
    // has to appear, the password must not.
    DiagnosticCapture capture;
    FactoryDefaults::setupFactoryDefaults(store);
    EXPECT_EQ(store.stringForKey(sPrefConfirmEmailStringKey),
              QStringLiteral("factory@example.org"));
    EXPECT_TRUE(capture.contains(QStringLiteral("factory@example.org")));
    EXPECT_FALSE(capture.contains(QStringLiteral("hunter2")));

    // Cleared at start, the confirmation entry shows the factory value again.
    store.setObject(QStringLiteral("typed@example.org"), sPrefConfirmEmailStringKey);
    // Only the stored value goes. The registered one lies beneath it and answers the next read.
    store.removeObjectForKey(sPrefConfirmEmailStringKey);
    EXPECT_EQ(store.stringForKey(sPrefConfirmEmailStringKey),
              QStringLiteral("factory@example.org"));
}

TEST_F(FactoryDefaultsTest, UnusableFileRegistersNothing)
{
    struct Case
    {
        const char *name;
        bool present;
        QByteArray contents;
    };
    // The three ways to fail: no file, XML that ends too early, and a valid property list whose
    // root is an array and not a dictionary.
    const Case cases[] = {
        {"missing", false, {}},
        {"malformed", true, "<plist><dict><key>x</key>"},
        {"array", true, PropertyList::toXml(QVariantList{QStringLiteral("x")})},
    };
    const QString file = usePrefix();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lets "missing" hold wherever it stands in the table, as the file of the case before
        // would otherwise still be there.
        QFile::remove(file);
        if (c.present) {
            ASSERT_TRUE(TestSupport::writeFile(file, c.contents));
        }
        SettingsStore store(settingsPath());
        // Registered beforehand to show that a failed load leaves earlier defaults alone and does
        // not replace them with an empty map.
        store.registerDefaults({{QStringLiteral("prefEarlier"), true}});
        DiagnosticCapture capture;
        EXPECT_TRUE(FactoryDefaults::load().isEmpty());
        FactoryDefaults::setupFactoryDefaults(store);
        EXPECT_EQ(store.registeredDefaults(), (QVariantMap{{QStringLiteral("prefEarlier"), true}}));
        EXPECT_TRUE(capture.contains(QStringLiteral("no defaults registered")));
    }
}

} // namespace
