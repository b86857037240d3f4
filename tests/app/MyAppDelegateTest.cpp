#include "app/MyAppDelegate.h"
#include "FakeStationUi.h"
#include "common/TestSupport.h"
#include "messaging/InProcessNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace QuilMessages;

namespace {

class DelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        fDelegate = std::make_unique<MyAppDelegate>(&fCenter, &fUi);
        fDelegate->applicationWillFinishLaunching();
    }
    void TearDown() override
    {
        fDelegate.reset();
        SettingsStore::resetStandardForTesting();
    }

    SettingsStore &store() { return SettingsStore::standard(); }

    // Posts through the centre and lets the event loop deliver it.
    void deliver(const QString &name, const QVariantMap &userInfo)
    {
        const qsizetype before = fCenter.posted().size();
        fCenter.post(name, userInfo);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_GT(fCenter.posted().size(), before);
    }

    QVariantMap handOff(const QVariant &customerId, const QVariant &photo)
    {
        QVariantMap m{{kSenderApp, kCaptureApp}};
        if (customerId.isValid())
            m.insert(kCustomerIdNumber, customerId);
        if (photo.isValid())
            m.insert(kImageFilePath, photo);
        return m;
    }

    QVariantMap reply(const QVariant &value, const QString &senderClass = QString())
    {
        QVariantMap m{{kSenderApp, kUploaderApp}, {kReplyToAction, kGetFolderPathAction}};
        if (value.isValid())
            m.insert(kValue, value);
        if (!senderClass.isEmpty())
            m.insert(kContext, QVariantMap{{kSenderClass, senderClass}});
        return m;
    }

    QTemporaryDir fDir;
    InProcessNotificationCenter fCenter;
    FakeStationUi fUi;
    std::unique_ptr<MyAppDelegate> fDelegate;
};

} // namespace

TEST_F(DelegateTest, HandOffCleansUpTheCustomerIdentifier)
{
    struct Case
    {
        const char *name;
        QVariant fuseAction;
        QVariant customerId;
        QVariant photo;
        QVariant expectedId; // invalid: key absent
        QVariant expectedPhoto;
    };
    const QString photo = fDir.filePath(QStringLiteral("IMG_7_445.JPG"));
    const QVariant none;
    const QVariant other = QStringLiteral("customapps.zanth");
    const Case cases[] = {
        {"suffix dropped", other, QStringLiteral("47_02"), photo, QStringLiteral("47"), photo},
        {"extension and suffix", other, QStringLiteral("AB_12_3.jpg"), photo,
         QStringLiteral("AB_12"), photo},
        {"single piece stays", other, QStringLiteral("47"), photo, QStringLiteral("47"), photo},
        {"only the last piece goes", other, QStringLiteral("A_B_C_D"), none,
         QStringLiteral("A_B_C"), none},
        {"white space becomes empty", other, QStringLiteral(" \t\n "), none, QStringLiteral(""),
         none},
        {"trimmed", other, QStringLiteral("  123_1 \n"), none, QStringLiteral("123"), none},
        {"??? stays without upload", other, QStringLiteral("???"), photo, QStringLiteral("???"),
         photo},
        {"upload: ??? from the photo name", QStringLiteral("UPLOAD.PT5"), QStringLiteral("???"),
         photo, QStringLiteral("445"), photo},
        {"absent fuse action counts as upload", none, none, photo, QStringLiteral("445"), photo},
        {"upload: none photo gives none", QStringLiteral("upload.pt5"), none,
         QStringLiteral("none"), QStringLiteral("none"), none},
        {"none in other capitals is no photo either", QStringLiteral("upload.pt5"), none,
         QStringLiteral("NoNe"), QStringLiteral("NoNe"), none},
        {"no identifier and no photo", other, none, none, none, none},
        {"a relative photo path is no photo", other, QStringLiteral("9"),
         QStringLiteral("x/IMG.jpg"), QStringLiteral("9"), none},
        {"a path with .. is no photo", other, QStringLiteral("9"),
         QStringLiteral("/tmp/../etc/passwd"), QStringLiteral("9"), none},
        {"an identifier of the wrong type is absent", other, qlonglong(12), none, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().setObject(c.fuseAction, sPrefCustomFuseAction);
        store().setObject(QStringLiteral("stale"), sPrefCustomerIdKey);
        store().setObject(QStringLiteral("/stale.jpg"), sPrefNSImagePathKey);
        deliver(kEmailerNotification, handOff(c.customerId, c.photo));
        EXPECT_EQ(store().objectForKey(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(store().objectForKey(sPrefNSImagePathKey), c.expectedPhoto);
        const QVariantMap info = store().dictionaryForKey(sPrefInfoFromQuilKey);
        EXPECT_EQ(info.value(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(info.value(kSenderApp).toString(), kCaptureApp);
        EXPECT_EQ(store().objectForKey(sPrefMustHavePhotoForUpload), QVariant(false));
    }
}

TEST_F(DelegateTest, TheStationsOwnMessagesAndAnonymousOnesAreIgnored)
{
    const QVariantMap own{{kSenderApp, QStringLiteral("quil-RIZUDEZIVI.app")},
                          {kCustomerIdNumber, QStringLiteral("1")}};
    QVariantMap anonymous{{kCustomerIdNumber, QStringLiteral("2")}};
    QVariantMap wrongType{{kSenderApp, qlonglong(3)}, {kCustomerIdNumber, QStringLiteral("3")}};
    for (const QVariantMap &m : {own, anonymous, wrongType}) {
        deliver(kEmailerNotification, m);
        EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefInfoFromQuilKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefMustHavePhotoForUpload).isValid());
    }
    // The station's own folder-path request travels under the same name and is dropped too.
    fDelegate->getUploaderSourceFolderPath(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(store().objectForKey(sPrefInfoFromQuilKey).isValid());
}

TEST_F(DelegateTest, HandOffKeepsOtherFieldsAndNotifiesTheWindowWithSettingsInPlace)
{
    const QString photo = fDir.filePath(QStringLiteral("p_1.jpg"));
    QVariantMap m = handOff(QStringLiteral("77_1"), photo);
    m.insert(QStringLiteral("extra"), QVariantList{qlonglong(1), QStringLiteral("two")});

    QVariant seenPath;
    QVariant seenId;
    QObject::connect(fDelegate.get(), &MyAppDelegate::notification_OpenNewFile, fDelegate.get(),
                     [&](const QVariant &path) {
                         seenPath = path;
                         seenId = SettingsStore::standard().objectForKey(sPrefCustomerIdKey);
                     });
    deliver(kEmailerNotification, m);
    EXPECT_EQ(seenPath, QVariant(photo));
    EXPECT_EQ(seenId, QVariant(QStringLiteral("77")));
    const QVariantMap info = store().dictionaryForKey(sPrefInfoFromQuilKey);
    EXPECT_EQ(info.value(QStringLiteral("extra")), m.value(QStringLiteral("extra")));
    EXPECT_EQ(info.value(kImageFilePath), QVariant(photo));

    // A hand-off without a photo tells the window so with an empty notification.
    deliver(kEmailerNotification, handOff(QStringLiteral("5"), QStringLiteral("none")));
    EXPECT_FALSE(seenPath.isValid());
}

TEST_F(DelegateTest, StationComesToTheFrontAfterTheClampedDelay)
{
    struct Case
    {
        const char *name;
        QVariant delay;
    };
    // 25 s is clamped to 1 s and -1 s to 0.5 s; a wait of 3 s shows the clamp was applied.
    const Case cases[] = {
        {"absent", QVariant()}, {"negative", -1.0}, {"too long", 25.0}, {"short", 0.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().setObject(c.delay, sPrefDelayBeforeActivateinSeconds);
        fUi.fronts = 0;
        fCenter.post(kEmailerNotification, handOff(QStringLiteral("1"), QVariant()));
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([this] { return fUi.fronts == 1; }, 3000));
    }
}

TEST_F(DelegateTest, OpeningAFileHandsItToTheStationItself)
{
    const QString photo = fDir.filePath(QStringLiteral("opened.jpg"));
    EXPECT_TRUE(fDelegate->applicationOpenFile(QString()));
    EXPECT_TRUE(fDelegate->applicationOpenFile(photo));
    // Posted at the next turn of the event loop, not inside the call.
    EXPECT_TRUE(fCenter.posted().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return store().objectForKey(sPrefNSImagePathKey).isValid(); }, 2000));
    ASSERT_EQ(fCenter.posted().size(), 1);
    EXPECT_EQ(fCenter.posted().first().userInfo, synthesizedHandOff(photo));
    EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), photo);
    EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), kDummyCustomerId);
}

TEST_F(DelegateTest, FolderPathRequestNamesAButtonSender)
{
    QPushButton button;
    fDelegate->getUploaderSourceFolderPath(nullptr);
    fDelegate->getUploaderSourceFolderPath(&button);
    ASSERT_EQ(fCenter.posted().size(), 2);
    EXPECT_EQ(fCenter.posted().at(0).name, kEmailerNotification);
    EXPECT_EQ(fCenter.posted().at(0).userInfo, (QVariantMap{{kIntendedApp, kUploaderApp},
                                                            {kSenderApp, kStationApp},
                                                            {kAction, kGetFolderPathAction}}));
    EXPECT_EQ(fCenter.posted().at(1).userInfo.value(kSenderClass).toString(), kButtonClassName);
}

TEST_F(DelegateTest, FolderReplyFailuresShowTheErrorAlertAndStoreNothing)
{
    struct Case
    {
        const char *name;
        QVariantMap reply;
        int code;
        QString description;
        QString suggestion;
    };
    const QString missing = fDir.filePath(QStringLiteral("missing"));
    QVariantMap noValue = reply(QVariant());
    noValue.insert(kError, QStringLiteral("disk gone"));
    QVariantMap elsewhereNoValue = reply(QVariant());
    elsewhereNoValue.insert(kIntendedApp, QStringLiteral("Other.app"));
    const Case cases[] = {
        {"no value", noValue, 1000, QStringLiteral("Returned Path:\n[(null)]\ndoes NOT Exist!!!\n"),
         QStringLiteral("Error info:\ndisk gone")},
        {"no value, for another application", elsewhereNoValue, 1000,
         QStringLiteral("Returned Path:\n[(null)]\ndoes NOT Exist!!!\n"),
         QStringLiteral("Error info:\n(null)")},
        {"value not text", reply(qlonglong(42)), 1002,
         QStringLiteral("Wrong Data Type Returned:\n[42]"), QStringLiteral("Hmm - What to do?")},
        {"missing folder, trimmed", reply(QStringLiteral("  ") + missing + QStringLiteral("\n")),
         1001, QStringLiteral("Returned Path:\n[%1]\ndoes NOT Exist!!!\n").arg(missing),
         QStringLiteral("Please Setup Prefs Correctly In Uploader.app!")},
        {"relative path", reply(QStringLiteral("relative/dir")), 1001,
         QStringLiteral("Returned Path:\n[relative/dir]\ndoes NOT Exist!!!\n"),
         QStringLiteral("Please Setup Prefs Correctly In Uploader.app!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fUi.errors.clear();
        fUi.beeps = 0;
        deliver(kUploaderNotification, c.reply);
        ASSERT_EQ(fUi.errors.size(), 1);
        EXPECT_EQ(fUi.errors[0].domain, QStringLiteral("Quil Related"));
        EXPECT_EQ(fUi.errors[0].code, c.code);
        EXPECT_EQ(fUi.errors[0].description, c.description);
        EXPECT_EQ(fUi.errors[0].suggestion, c.suggestion);
        EXPECT_EQ(fUi.beeps, 1);
        EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
    }
}

TEST_F(DelegateTest, FolderReplyWithoutButtonIsStoredAtOnce)
{
    const QString folder = fDir.filePath(QStringLiteral("upload"));
    ASSERT_TRUE(QDir().mkpath(folder));
    deliver(kUploaderNotification, reply(folder + QStringLiteral("\r\n")));
    EXPECT_TRUE(fUi.errors.isEmpty());
    EXPECT_TRUE(fUi.sheets.isEmpty());
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), folder);
    EXPECT_TRUE(store().boolForKey(sPrefForWebUploadFolderIsValid));
    EXPECT_FALSE(store().dataForKey(sPrefForWebUploadFolderAliasData).isEmpty());
}

TEST_F(DelegateTest, FolderRepliesFromTheStationOrForOthersAreIgnored)
{
    const QString folder = fDir.filePath(QStringLiteral("upload"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QVariantMap fromStation = reply(folder);
    fromStation.insert(kSenderApp, QStringLiteral("QUIL-RizudEzivi.app"));
    QVariantMap anonymous = reply(folder);
    anonymous.remove(kSenderApp);
    QVariantMap forOther = reply(folder);
    forOther.insert(kIntendedApp, QStringLiteral("Other.app"));
    QVariantMap forUs = reply(folder);
    forUs.insert(kIntendedApp, QStringLiteral("quil-rizudezivi.APP"));
    for (const QVariantMap &m : {fromStation, anonymous, forOther}) {
        deliver(kUploaderNotification, m);
        EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
    }
    EXPECT_TRUE(fUi.errors.isEmpty());
    deliver(kUploaderNotification, forUs);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), folder);
}

TEST_F(DelegateTest, ButtonRequestIsConfirmedInASheetFirst)
{
    const QString folder = fDir.filePath(QStringLiteral("upload"));
    ASSERT_TRUE(QDir().mkpath(folder));

    struct Case
    {
        const char *name;
        QString value;
        int answer;
        bool removeBeforeAnswer;
        bool stored;
        int beeps;
    };
    const Case cases[] = {
        {"accept", folder, 1, false, true, 0},
        {"accept a value with a trailing line end", folder + QStringLiteral("\n"), 1, false, true,
         0},
        {"cancel", folder, 0, false, false, 0},
        {"accept a folder gone meanwhile", folder, 1, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        store().removeObjectForKey(sPrefForWebUploadFolder);
        fUi.sheets.clear();
        fUi.beeps = 0;
        deliver(kUploaderNotification, reply(c.value, QStringLiteral("nsbutton")));
        ASSERT_EQ(fUi.sheets.size(), 1);
        const auto &sheet = fUi.sheets[0];
        EXPECT_EQ(sheet.message, QStringLiteral("GOT Response From Quil-DuriZoruvodu..."));
        EXPECT_EQ(sheet.defaultButton, QStringLiteral("Accept"));
        EXPECT_EQ(sheet.alternateButton, QStringLiteral("Cancel"));
        EXPECT_EQ(sheet.informativeText,
                  QStringLiteral("ForWebUpload Folder Path is:\n[%1]").arg(folder));
        EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
        if (c.removeBeforeAnswer) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        sheet.done(c.answer);
        EXPECT_EQ(store().objectForKey(sPrefForWebUploadFolder).isValid(), c.stored);
        if (c.stored) {
            EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), folder);
        }
        EXPECT_EQ(fUi.beeps, c.beeps);
    }
}

TEST_F(DelegateTest, TwoOpenSheetsEachStoreTheirOwnFolder)
{
    const QString first = fDir.filePath(QStringLiteral("first"));
    const QString second = fDir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    deliver(kUploaderNotification, reply(first, kButtonClassName));
    deliver(kUploaderNotification, reply(second, kButtonClassName));
    ASSERT_EQ(fUi.sheets.size(), 2);
    fUi.sheets[1].done(1);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), second);
    fUi.sheets[0].done(0);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), second);
}

TEST_F(DelegateTest, LaunchRemovesTheConfirmationEntry)
{
    store().setObject(QStringLiteral("typed@example.com"), sPrefConfirmEmailStringKey);
    store().registerDefaults({{sPrefConfirmEmailStringKey, QStringLiteral("factory")}});
    fDelegate->applicationDidFinishLaunching();
    EXPECT_EQ(store().stringForKey(sPrefConfirmEmailStringKey), QStringLiteral("factory"));
    store().registerDefaults({});
}

TEST_F(DelegateTest, LogPruningCutOffFollowsTheDaysSetting)
{
    const QDateTime now(QDate(2026, 12, 18), QTime(12, 0));
    struct Case
    {
        QVariant days;
        qint64 seconds;
    };
    const Case cases[] = {{QVariant(), 604800}, {0.0, 604800}, {-3.0, 604800}, {2.5, 216000}};
    for (const Case &c : cases) {
        store().setObject(c.days, sPrefDaysToSaveLogsKey);
        EXPECT_EQ(MyAppDelegate::logPruningCutOff(now).secsTo(now), c.seconds);
    }
}
