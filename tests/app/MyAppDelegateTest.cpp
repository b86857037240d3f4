/*
 * Drives the application delegate through notifications and checks what it leaves in the settings,
 * what it shows through the fake interface and what it posts. Most tests share a fixture that runs
 * them over an in-process centre and over the session bus, with a second centre object or the same
 * one playing the sibling applications. Since delivery may be asynchronous, a test posts a
 * sentinel behind its message and looks at the results only once the sentinel has arrived. The
 * tests outside the fixture cover launching, window activation and a bus that stops answering, and
 * set up and reset the shared settings themselves where they use them.
 */
#include "app/MyAppDelegate.h"
#include "FakeStationUi.h"
#include "common/TestSupport.h"
#include "logfiles/KVLogFileManager.h"
#include "logging/AppPaths.h"
#include "messaging/BusTestSupport.h"
#include "messaging/DBusNotificationCenter.h"
#include "messaging/InProcessNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "package/PackageWriter.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/LocalNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace QuilMessages;

namespace {

// A name of the tests' own. Its arrival marks that whatever the same poster sent earlier has been
// delivered.
const QString kSentinel = QStringLiteral("quilTestSentinel");

// The handlers are tested over both centres: the in-process one and the session bus, where a
// second connection plays the sibling applications.
enum class Transport { InProcess, SessionBus };

std::string transportName(const ::testing::TestParamInfo<Transport> &info)
{
    // The result becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    return info.param == Transport::InProcess ? "InProcess" : "SessionBus";
}

class DelegateTest : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override
    {
        // A fatal failure in here keeps the test body from running, while TearDown still runs;
        // that is why TearDown must cope with members that were never set.
        ASSERT_TRUE(fDir.isValid());
        // The settings file lies in the fixture's fresh folder, so a test starts with no stored
        // values and can take an absent key as proof that nothing was written.
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        if (GetParam() == Transport::InProcess) {
            // Station and siblings share one centre here, so a message posted by either side
            // reaches the recorders of both.
            fInProcess = std::make_unique<InProcessNotificationCenter>();
            fStationCenter = fInProcess.get();
            fSiblingCenter = fInProcess.get();
        } else {
            ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
            // A separate connection gives the sibling a bus name of its own, so the station sees
            // its messages as coming from another peer.
            fSiblingConnection = BusTest::otherConnection(QStringLiteral("sibling"));
            ASSERT_TRUE(fSiblingConnection.isConnected());
            fStationBus = std::make_unique<DBusNotificationCenter>();
            fSiblingBus = std::make_unique<DBusNotificationCenter>(fSiblingConnection);
            fStationCenter = fStationBus.get();
            fSiblingCenter = fSiblingBus.get();
        }
        // One sentinel recorder listens beside the delegate on the station's centre, the other
        // beside fHeard on the sibling's. Each can therefore vouch only for the messages its own
        // centre has delivered.
        fSentinel = std::make_unique<Recorder>(*fStationCenter, QStringList{kSentinel});
        fSiblingSentinel = std::make_unique<Recorder>(*fSiblingCenter, QStringList{kSentinel});
        fHeard = std::make_unique<Recorder>(*fSiblingCenter,
                                            QStringList{kEmailerNotification, kAnswerNotification});
        // The delegate is given plain pointers to the centre and the fake interface and owns
        // neither, so both must outlive it.
        fDelegate = std::make_unique<MyAppDelegate>(fStationCenter, &fUi);
        fDelegate->applicationWillFinishLaunching();
    }
    void TearDown() override
    {
        // The delegate and the recorders refer to the centres, so they go first. The bus centres
        // go before the named connection is closed, and the settings are put back last, when
        // nothing of the fixture is left to write to them.
        fDelegate.reset();
        fHeard.reset();
        fSiblingSentinel.reset();
        fSentinel.reset();
        fSiblingBus.reset();
        fStationBus.reset();
        fInProcess.reset();
        if (GetParam() == Transport::SessionBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("sibling"));
        SettingsStore::resetStandardForTesting();
    }

    SettingsStore &store() { return SettingsStore::standard(); }

    // Returns once the station has handled everything from already posted: what one poster
    // sends arrives in order, so the station has then also handled what came before.
    void settle(DistributedNotificationCenter *from)
    {
        // Emptied first, or a sentinel left from an earlier call would satisfy the wait before the
        // new one has arrived.
        fSentinel->clear();
        ASSERT_TRUE(from->post(kSentinel));
        ASSERT_TRUE(fSentinel->waitFor(kSentinel));
    }

    // Posts as a sibling application and returns once the station has handled it.
    void deliver(const QString &name, const QVariantMap &userInfo)
    {
        ASSERT_TRUE(fSiblingCenter->post(name, userInfo));
        settle(fSiblingCenter);
    }

    // Returns once the station and the sibling applications have handled everything the station
    // posted before: each hears one poster's messages in order, and each learns on its own that
    // the poster is of its user.
    void settleStationPosts()
    {
        // Both recorders are emptied before the one post, since both waits below must be met by
        // this sentinel and not by an older one.
        fSentinel->clear();
        fSiblingSentinel->clear();
        ASSERT_TRUE(fStationCenter->post(kSentinel));
        ASSERT_TRUE(fSentinel->waitFor(kSentinel));
        ASSERT_TRUE(fSiblingSentinel->waitFor(kSentinel));
    }

    // What the station posted, as a sibling application hears it.
    QList<Recorder::Item> heardFromStation()
    {
        settleStationPosts();
        QList<Recorder::Item> items;
        for (const Recorder::Item &item : fHeard->items()) {
            // The recorder also hears what the sibling side posts itself, such as the hand-offs of
            // deliver(), so the items are picked by their sender.
            if (sameWord(item.userInfo.value(kSenderApp).toString(), kStationApp))
                items.append(item);
        }
        return items;
    }

    // An invalid value leaves its key out altogether. That keeps "absent" apart from an empty
    // text, which the clean-up treats differently.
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
        // The sender class lies one level down, in the context map, and is left out when empty.
        // Its presence is what makes the delegate ask in a sheet instead of storing the folder at
        // once.
        if (!senderClass.isEmpty())
            m.insert(kContext, QVariantMap{{kSenderClass, senderClass}});
        return m;
    }

    QTemporaryDir fDir;
    std::unique_ptr<InProcessNotificationCenter> fInProcess;
    // An empty name gives an unconnected placeholder, which SetUp replaces only for the session
    // bus.
    QDBusConnection fSiblingConnection{QString()};
    std::unique_ptr<DBusNotificationCenter> fStationBus;
    std::unique_ptr<DBusNotificationCenter> fSiblingBus;
    DistributedNotificationCenter *fStationCenter = nullptr;
    DistributedNotificationCenter *fSiblingCenter = nullptr;
    std::unique_ptr<Recorder> fSentinel;
    std::unique_ptr<Recorder> fSiblingSentinel;
    std::unique_ptr<Recorder> fHeard;
    FakeStationUi fUi;
    // Declared last, so it is destroyed before the interface and the centres it points to even if
    // TearDown has not released it.
    std::unique_ptr<MyAppDelegate> fDelegate;
};

INSTANTIATE_TEST_SUITE_P(Transports, DelegateTest,
                         ::testing::Values(Transport::InProcess, Transport::SessionBus),
                         transportName);

} // namespace

// Runs one hand-off for each row and compares both the separate settings and the stored hand-off
// with the cleaned values.
TEST_P(DelegateTest, HandOffCleansUpTheCustomerIdentifier)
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
    // The name is chosen for its last piece: where an upload has to take the identifier from the
    // photo, IMG_7_445.JPG yields 445.
    const QString photo = fDir.filePath(QStringLiteral("IMG_7_445.JPG"));
    const QVariant none;
    const QVariant other = QStringLiteral("customapps.zanth");
    // The identifier is trimmed, then loses an extension and the last piece after an underscore,
    // if there is one: "AB_12_3.jpg" becomes "AB_12", and "47" stays. White space alone becomes an
    // empty text, which still counts as present, so the expected value there is "" and not an
    // invalid one.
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
        // Left-over values make an expected absence meaningful: the key is absent afterwards only
        // if the hand-off removed it.
        store().setObject(QStringLiteral("stale"), sPrefCustomerIdKey);
        store().setObject(QStringLiteral("/stale.jpg"), sPrefNSImagePathKey);
        deliver(kEmailerNotification, handOff(c.customerId, c.photo));
        EXPECT_EQ(store().objectForKey(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(store().objectForKey(sPrefNSImagePathKey), c.expectedPhoto);
        const QVariantMap info = store().dictionaryForKey(sPrefInfoFromQuilKey);
        // A missing key yields an invalid value, so this one comparison covers both the cleaned
        // identifier and its absence.
        EXPECT_EQ(info.value(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(info.value(kSenderApp).toString(), kCaptureApp);
        // Compared with a stored false and not read as a boolean, because an absent key would read
        // as false too.
        EXPECT_EQ(store().objectForKey(sPrefMustHavePhotoForUpload), QVariant(false));
    }
}

// The identifiers of a sender that has none of its own (the hot folder) come through the
// station's clean-up whole, whatever prefix it was given, and begin the package's name.
TEST_P(DelegateTest, SenderIdentifiersSurviveTheCleanUpIntoThePackageName)
{
    const QString folder = fDir.filePath(QStringLiteral("ForWeb"));
    ASSERT_TRUE(QDir().mkpath(folder));
    store().setObject(folder, sPrefForWebUploadFolder);
    const QString photo = fDir.filePath(QStringLiteral("IMG_0042.JPG"));
    // The photo is an empty file: the plan below is made without any image data in it.
    QFile photoFile(photo);
    ASSERT_TRUE(photoFile.open(QIODevice::WriteOnly));
    photoFile.close();
    struct Case
    {
        const char *prefix;
        qint64 number;
        QString id;
    };
    // The prefix loses what the clean-up or a file name would trip over: "booth_2.left" becomes
    // "booth2left", since an underscore would invite the suffix cut, and "café/../x" becomes
    // "cafx". A blank prefix turns into "hf". The number is padded to five digits but never
    // shortened, so 42 gives 00042 and 123456 stays whole.
    const Case cases[] = {
        {"hf", 1, QStringLiteral("hf-20261218-00001")},
        {"booth_2.left", 42, QStringLiteral("booth2left-20261218-00042")},
        {"Studio-B", 123456, QStringLiteral("Studio-B-20261218-123456")},
        {"  ", 7, QStringLiteral("hf-20261218-00007")},
        {"caf\xc3\xa9/../x", 3, QStringLiteral("cafx-20261218-00003")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        const QString id =
            senderCustomerId(QString::fromUtf8(c.prefix), QStringLiteral("20261218"), c.number);
        EXPECT_EQ(id, c.id);
        deliver(kEmailerNotification, captureHandOff(id, photo));
        // The identifier goes in and comes out the same: its parts are joined by hyphens, so the
        // cut at the last underscore finds nothing to remove.
        EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), id);
        const QVariantMap info = store().dictionaryForKey(sPrefInfoFromQuilKey);
        EXPECT_EQ(info.value(sPrefCustomerIdKey).toString(), id);
        PackageWriter writer;
        // The plan is made from the stored hand-off and not from the sent one, so the test covers
        // the way through the settings as well.
        const std::optional<PackagePlan> plan = writer.planForUpload(info);
        ASSERT_TRUE(plan.has_value());
        // The identifier is escaped because it is put into a pattern as plain text. The anchors at
        // both ends make sure that nothing stands before it and that only an underscore, six
        // digits and the extension follow.
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^%1_\\d{6}\\.jpg$").arg(QRegularExpression::escape(id)))
                        .match(QFileInfo(plan->packagePath).fileName())
                        .hasMatch())
            << plan->packagePath.toStdString();
    }
}

TEST_P(DelegateTest, TheStationsOwnMessagesAndAnonymousOnesAreIgnored)
{
    // The sender is the station's own name in other capitals, so the check for its own messages
    // has to ignore case.
    const QVariantMap own{{kSenderApp, QStringLiteral("quil-RIZUDEZIVI.app")},
                          {kCustomerIdNumber, QStringLiteral("1")}};
    QVariantMap anonymous{{kCustomerIdNumber, QStringLiteral("2")}};
    QVariantMap wrongType{{kSenderApp, qlonglong(3)}, {kCustomerIdNumber, QStringLiteral("3")}};
    for (const QVariantMap &m : {own, anonymous, wrongType}) {
        deliver(kEmailerNotification, m);
        // The settings begin empty and no message of the loop may write to them, so all three keys
        // stay absent through every round.
        EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefInfoFromQuilKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefMustHavePhotoForUpload).isValid());
    }
    // The station's own folder-path request travels under the same name and is dropped too.
    fHeard->clear();
    fDelegate->getUploaderSourceFolderPath(nullptr);
    // Waiting for the request to be heard also makes sure that the station itself has been handed
    // it, so the absence checked next is not merely a message still on its way.
    ASSERT_EQ(heardFromStation().size(), 1);
    EXPECT_FALSE(store().objectForKey(sPrefInfoFromQuilKey).isValid());
}

TEST_P(DelegateTest, HandOffKeepsOtherFieldsAndNotifiesTheWindowWithSettingsInPlace)
{
    const QString photo = fDir.filePath(QStringLiteral("p_1.jpg"));
    QVariantMap m = handOff(QStringLiteral("77_1"), photo);
    // A list with a number and a text in it: fields the delegate has no use for must be stored
    // with their structure and types intact.
    m.insert(QStringLiteral("extra"), QVariantList{qlonglong(1), QStringLiteral("two")});

    QVariant seenPath;
    QVariant seenId;
    QObject *seenSender = nullptr;
    QObject observer;
    LocalNotificationCenter::defaultCenter().addObserver(
        &observer, kOpenNewFileNotification, [&](QObject *sender, const QVariant &path) {
            seenSender = sender;
            seenPath = path;
            // Read inside the callback, at the moment the window would look: the new identifier
            // must already be stored when the notification goes out.
            seenId = SettingsStore::standard().objectForKey(sPrefCustomerIdKey);
        });
    deliver(kEmailerNotification, m);
    EXPECT_EQ(seenPath, QVariant(photo));
    EXPECT_EQ(seenId, QVariant(QStringLiteral("77")));
    // The window is told by the delegate itself, so an observer may filter on it as the sender.
    EXPECT_EQ(seenSender, fDelegate.get());
    const QVariantMap info = store().dictionaryForKey(sPrefInfoFromQuilKey);
    EXPECT_EQ(info.value(QStringLiteral("extra")), m.value(QStringLiteral("extra")));
    EXPECT_EQ(info.value(kImageFilePath), QVariant(photo));

    // A hand-off without a photo tells the window so with an empty notification; "none" stays in
    // the stored hand-off as it came.
    deliver(kEmailerNotification, handOff(QStringLiteral("5"), QStringLiteral("none")));
    // The path was valid after the first hand-off, so finding it invalid now proves that a second
    // notification came and carried none.
    EXPECT_FALSE(seenPath.isValid());
    EXPECT_EQ(store().dictionaryForKey(sPrefInfoFromQuilKey).value(kImageFilePath),
              QVariant(QStringLiteral("none")));

    // A refused path reaches neither the window nor the stored hand-off.
    for (const QString &refused :
         {QStringLiteral("/tmp/../etc/passwd"), QStringLiteral("rel/a.jpg")}) {
        SCOPED_TRACE(refused.toStdString());
        deliver(kEmailerNotification, handOff(QStringLiteral("6"), refused));
        EXPECT_FALSE(seenPath.isValid());
        const QVariantMap refusedInfo = store().dictionaryForKey(sPrefInfoFromQuilKey);
        // The refused path is left out of the stored copy as well, while the identifier beside it
        // is kept: one bad field does not spoil the rest of the hand-off.
        EXPECT_FALSE(refusedInfo.contains(kImageFilePath));
        EXPECT_EQ(refusedInfo.value(sPrefCustomerIdKey), QVariant(QStringLiteral("6")));
    }
}

// One unstorable text in an entry must cost that entry only, and must not leave an older value
// standing in its place.
TEST_P(DelegateTest, TextsTheSettingsCannotKeepCountAsAbsent)
{
    // The previous guest's values must not survive a hand-off the settings cannot keep as sent.
    const QString photo = fDir.filePath(QStringLiteral("IMG_3_81.jpg"));
    // XML 1.0 has no way to write this control character, so a property list in XML cannot hold a
    // text that contains it.
    const QString control = QStringLiteral("\x01");
    struct Case
    {
        const char *name;
        QVariant fuseAction;
        QVariantMap handOff;
        QVariant expectedId;
        QVariant expectedPhoto;
    };
    QVariantMap badId = handOff(QStringLiteral("12") + control + QStringLiteral("_3"), photo);
    QVariantMap badPhoto = handOff(QStringLiteral("12_3"), photo + control);
    QVariantMap badExtra = handOff(QStringLiteral("12_3"), photo);
    // The character sits inside a list, so the check has to look into nested values and not only
    // at texts on the top level.
    badExtra.insert(QStringLiteral("note"), QVariantList{QStringLiteral("a") + control});
    const QVariant other = QStringLiteral("customapps.zanth");
    // A bad identifier counts as none, so the upload case falls back to the photo name and takes
    // 81 from IMG_3_81.jpg. In the other cases the usable "12_3" is cut to "12" whatever is wrong
    // elsewhere.
    const Case cases[] = {
        {"identifier", other, badId, QVariant(), photo},
        {"identifier, upload takes it from the photo", QStringLiteral("upload.pt5"), badId,
         QStringLiteral("81"), photo},
        {"photo path", other, badPhoto, QStringLiteral("12"), QVariant()},
        {"another entry", other, badExtra, QStringLiteral("12"), photo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().setObject(c.fuseAction, sPrefCustomFuseAction);
        store().setObject(QStringLiteral("previous"), sPrefCustomerIdKey);
        store().setObject(QStringLiteral("/previous.jpg"), sPrefNSImagePathKey);
        // The earlier hand-off has a key that none of the new ones contains, so a merge instead of
        // a replacement would show in the comparison at the end.
        store().setObject(QVariantMap{{QStringLiteral("previous"), true}}, sPrefInfoFromQuilKey);
        deliver(kEmailerNotification, c.handOff);
        EXPECT_EQ(store().objectForKey(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(store().objectForKey(sPrefNSImagePathKey), c.expectedPhoto);

        // The stored hand-off is this one, without the entries that cannot be kept.
        QVariantMap expectedInfo;
        for (auto it = c.handOff.cbegin(); it != c.handOff.cend(); ++it) {
            // An empty result means that the value cannot be written as a property list. Such
            // entries are left out of the expectation, just as the delegate must leave them out.
            if (!PropertyList::toXml(it.value()).isEmpty())
                expectedInfo.insert(it.key(), it.value());
        }
        // The cleaned identifier replaces the sent one: "12_3" was copied by the loop and becomes
        // "12" here. For the upload case the loop dropped the bad identifier, and 81 is put in its
        // place.
        if (c.expectedId.isValid())
            expectedInfo.insert(sPrefCustomerIdKey, c.expectedId);
        EXPECT_EQ(store().dictionaryForKey(sPrefInfoFromQuilKey), expectedInfo);
    }
}

TEST_P(DelegateTest, StationComesToTheFrontAfterTheClampedDelay)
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
        // The cases share one fake interface, so the count starts anew. Waiting until it reaches
        // one also lets this case's delayed call finish before the next case begins.
        fUi.fronts = 0;
        deliver(kEmailerNotification, handOff(QStringLiteral("1"), QVariant()));
        EXPECT_TRUE(QTest::qWaitFor([this] { return fUi.fronts == 1; }, 3000));
    }
}

TEST_P(DelegateTest, OpeningAFileHandsItToTheStationItself)
{
    const QString photo = fDir.filePath(QStringLiteral("opened.jpg"));
    // An empty path is answered with true like a real one but must post nothing. The check for
    // exactly one heard message further down would catch it.
    EXPECT_TRUE(fDelegate->applicationOpenFile(QString()));
    EXPECT_TRUE(fDelegate->applicationOpenFile(photo));
    // Posted at the next turn of the event loop, not inside the call.
    if (fInProcess) {
        EXPECT_TRUE(fInProcess->posted().isEmpty());
    }
    // The photo path is written only when the station receives its own hand-off, so waiting for it
    // covers the whole round trip.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return store().objectForKey(sPrefNSImagePathKey).isValid(); }, 5000));
    // The sibling's recorder may still be behind the station at this point, so it is given time to
    // catch up before its messages are counted.
    settleStationPosts();
    ASSERT_EQ(fHeard->items().size(), 1);
    EXPECT_EQ(fHeard->items().first().name, kEmailerNotification);
    EXPECT_EQ(fHeard->items().first().userInfo, synthesizedHandOff(photo));
    EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), photo);
    // Opening a file brings no customer, so the made-up hand-off carries a fixed identifier that
    // must pass the clean-up unchanged.
    EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), kDummyCustomerId);
}

TEST_P(DelegateTest, FolderPathRequestNamesAButtonSender)
{
    QPushButton button;
    fDelegate->getUploaderSourceFolderPath(nullptr);
    // The second request differs from the first only in its sender, which must add one key to the
    // message.
    fDelegate->getUploaderSourceFolderPath(&button);
    const QList<Recorder::Item> heard = heardFromStation();
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard.at(0).name, kEmailerNotification);
    EXPECT_EQ(heard.at(0).userInfo, (QVariantMap{{kIntendedApp, kUploaderApp},
                                                 {kSenderApp, kStationApp},
                                                 {kAction, kGetFolderPathAction}}));
    QVariantMap fromButton = heard.at(0).userInfo;
    fromButton.insert(kSenderClass, kButtonClassName);
    // Whole maps are compared, so a missing or additional key fails as well as a wrong value.
    EXPECT_EQ(heard.at(1).userInfo, fromButton);
}

// Sends replies whose folder cannot be used and expects one alert and one beep for each, with the
// upload folder left unset.
TEST_P(DelegateTest, FolderReplyFailuresShowTheErrorAlertAndStoreNothing)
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
    // This reply names another application and still has to raise the alert, so a missing value is
    // dealt with before the addressee is looked at. With a usable folder such a reply is ignored,
    // as a later test shows.
    QVariantMap elsewhereNoValue = reply(QVariant());
    elsewhereNoValue.insert(kIntendedApp, QStringLiteral("Other.app"));
    // The codes tell the failures apart: 1000 for no value, 1002 for a value that is not text,
    // 1001 for a text that names no existing absolute folder. Texts are trimmed before they are
    // judged and shown, so the message has the path without its blanks and line end. A missing
    // value or error text is shown as (null).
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
        // Cleared for each row, since the checks below count the alerts and beeps of this reply
        // alone.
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

TEST_P(DelegateTest, FolderReplyWithoutButtonIsStoredAtOnce)
{
    const QString folder = fDir.filePath(QStringLiteral("upload"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The line end belongs to the reply and not to the folder name, so it must be gone from the
    // stored path.
    deliver(kUploaderNotification, reply(folder + QStringLiteral("\r\n")));
    EXPECT_TRUE(fUi.errors.isEmpty());
    EXPECT_TRUE(fUi.sheets.isEmpty());
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), folder);
    // A folder is stored as three settings that belong together: the path, the flag that it is
    // valid and the alias data.
    EXPECT_TRUE(store().boolForKey(sPrefForWebUploadFolderIsValid));
    EXPECT_FALSE(store().dataForKey(sPrefForWebUploadFolderAliasData).isEmpty());
}

TEST_P(DelegateTest, FolderRepliesFromTheStationOrForOthersAreIgnored)
{
    const QString folder = fDir.filePath(QStringLiteral("upload"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QVariantMap fromStation = reply(folder);
    // Other capitals again, this time for a reply: the station must know itself as sender whatever
    // the spelling.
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
    // Ignored means silent as well: none of the three replies may raise an alert.
    EXPECT_TRUE(fUi.errors.isEmpty());
    // The same folder in a reply addressed to the station is stored. This shows that the replies
    // above failed on their sender or addressee and not on the folder.
    deliver(kUploaderNotification, forUs);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), folder);
}

TEST_P(DelegateTest, ButtonRequestIsConfirmedInASheetFirst)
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
    // An answer of 1 accepts and 0 cancels. In the last row the folder vanishes while the sheet is
    // open, so accepting it must beep and store nothing.
    const Case cases[] = {
        {"accept", folder, 1, false, true, 0},
        {"accept a value with a trailing line end", folder + QStringLiteral("\n"), 1, false, true,
         0},
        {"cancel", folder, 0, false, false, 0},
        {"accept a folder gone meanwhile", folder, 1, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made again for each row, because a row may remove it.
        ASSERT_TRUE(QDir().mkpath(folder));
        store().removeObjectForKey(sPrefForWebUploadFolder);
        fUi.sheets.clear();
        fUi.beeps = 0;
        // The class name comes in small letters, so the test also covers that a button is
        // recognised whatever the case.
        deliver(kUploaderNotification, reply(c.value, QStringLiteral("nsbutton")));
        ASSERT_EQ(fUi.sheets.size(), 1);
        const auto &sheet = fUi.sheets[0];
        EXPECT_EQ(sheet.message, QStringLiteral("GOT Response From Quil-DuriZoruvodu..."));
        EXPECT_EQ(sheet.defaultButton, QStringLiteral("Accept"));
        EXPECT_EQ(sheet.alternateButton, QStringLiteral("Cancel"));
        EXPECT_EQ(sheet.informativeText,
                  QStringLiteral("ForWebUpload Folder Path is:\n[%1]").arg(folder));
        // Until the sheet is answered nothing may be stored.
        EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
        if (c.removeBeforeAnswer) {
            // Removed after the sheet was shown and before the answer, so only a second check at
            // the moment of accepting can notice it.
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

TEST_P(DelegateTest, TwoOpenSheetsEachStoreTheirOwnFolder)
{
    const QString first = fDir.filePath(QStringLiteral("first"));
    const QString second = fDir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    deliver(kUploaderNotification, reply(first, kButtonClassName));
    deliver(kUploaderNotification, reply(second, kButtonClassName));
    ASSERT_EQ(fUi.sheets.size(), 2);
    // Answered in reverse order. Each callback must hold the folder of its own sheet; a single
    // shared "pending folder" would pass here but mix the two up if the first were accepted after
    // the second.
    fUi.sheets[1].done(1);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), second);
    // Cancelling the older sheet must leave the folder accepted in the newer one alone.
    fUi.sheets[0].done(0);
    EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), second);
}

TEST_P(DelegateTest, LaunchRemovesTheConfirmationEntry)
{
    store().setObject(QStringLiteral("typed@example.com"), sPrefConfirmEmailStringKey);
    // The registered default shows through once the stored entry is gone. Reading "factory"
    // therefore proves a removal, which an overwrite with an empty text would not give.
    store().registerDefaults({{sPrefConfirmEmailStringKey, QStringLiteral("factory")}});
    // The entry is removed before the station window exists; the window's set-up then clears
    // the form, which leaves the empty text.
    QStringList seen;
    QObject::connect(&store(), &SettingsStore::valueChanged, fDelegate.get(),
                     [&](const QString &key) {
                         // Each change is recorded with the value in force at that moment, because
                         // the final state alone would not show that the removal came first.
                         if (key == sPrefConfirmEmailStringKey)
                             seen.append(store().stringForKey(key));
                     });
    fDelegate->applicationDidFinishLaunching();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), QStringLiteral("factory"));
    EXPECT_EQ(store().stringForKey(sPrefConfirmEmailStringKey), QString());
    // Takes the test's own default out again.
    store().registerDefaults({});
}

TEST_P(DelegateTest, LogPruningCutOffFollowsTheDaysSetting)
{
    const QDateTime now(QDate(2026, 12, 18), QTime(12, 0));
    struct Case
    {
        QVariant days;
        qint64 seconds;
    };
    // A missing, zero or negative number of days counts as seven: 7 * 86400 is 604800 seconds. A
    // fraction is kept, so 2.5 days give 216000.
    const Case cases[] = {{QVariant(), 604800}, {0.0, 604800}, {-3.0, 604800}, {2.5, 216000}};
    for (const Case &c : cases) {
        store().setObject(c.days, sPrefDaysToSaveLogsKey);
        EXPECT_EQ(MyAppDelegate::logPruningCutOff(now).secsTo(now), c.seconds);
    }
}

TEST(DelegateLaunch, ClassInitialisationRegistersTheDefaultsAndPrunesOldLogs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetStandardForTesting(dir.filePath(QStringLiteral("settings.plist")));
    // Two days, so that of the files below those three days old are due and the one a day old is
    // not.
    SettingsStore::standard().setObject(2.0, sPrefDaysToSaveLogsKey);

    // Log files of this program are named after it; "old" ones are three days old.
    const QString base = KVLogFileManager::getApplicationName();
    const QString logs = AppPaths::logFolder();
    const QString oldLog = logs + QLatin1Char('/') + base + QStringLiteral("_2026-01-01.log");
    const QString oldInSub = logs + QStringLiteral("/sub/") + base + QStringLiteral("_old.log");
    const QString recent = logs + QLatin1Char('/') + base + QStringLiteral("_recent.log");
    // The second path lies in a sub-folder, to show that the pruning goes down into it.
    for (const QString &path : {oldLog, oldInSub, recent})
        ASSERT_TRUE(TestSupport::writeFile(path, "line\n"));
    const QDateTime now = QDateTime::currentDateTime();
    // The files have only just been written, so their real dates could not make them old. The
    // replacement derives a date from the name: one day for the recent file, three days for the
    // others.
    const auto previous = KVLogFileManager::setItemDatesReaderForTesting(
        [&](const QString &path) -> std::optional<KVLogFileManager::ItemDates> {
            const QDateTime date =
                path.contains(QStringLiteral("recent")) ? now.addDays(-1) : now.addDays(-3);
            return KVLogFileManager::ItemDates{date, date};
        });

    // In place before the call, since the messages checked below are issued while it runs.
    DiagnosticCapture capture;
    MyAppDelegate::initialize();
    // The replacement refers to a local variable of this test, so it must be put back before the
    // test returns.
    KVLogFileManager::setItemDatesReaderForTesting(previous);

    EXPECT_TRUE(capture.contains(QStringLiteral("variant without web upload")));
    EXPECT_TRUE(capture.contains(QStringLiteral("NOT redirected to a log file")));
    EXPECT_FALSE(SettingsStore::standard().registeredDefaults().isEmpty());
    EXPECT_FALSE(QFile::exists(oldLog));
    EXPECT_FALSE(QFile::exists(oldInSub)); // sub-folders are pruned too
    EXPECT_TRUE(QFile::exists(recent));
    // Moved to the Trash, not deleted.
    EXPECT_TRUE(
        QFile::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/Trash/files/") + QFileInfo(oldLog).fileName()));
    // The recent file survives the pruning, so the folder is cleared by hand.
    QDir(logs).removeRecursively();
    SettingsStore::resetStandardForTesting();
}

TEST(DelegateLaunch, AwakeFromNibStoresTheVersionWhenThereIsOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetStandardForTesting(dir.filePath(QStringLiteral("settings.plist")));
    // The version belongs to the whole process, so it is kept here and put back at the end for the
    // tests that follow.
    const QString version = QCoreApplication::applicationVersion();
    InProcessNotificationCenter center;
    MyAppDelegate delegate(&center);
    // An older value is stored first, so that an empty version written over it would be noticed.
    SettingsStore::standard().setObject(QStringLiteral("1.0"), sPrefAppVersion);

    QCoreApplication::setApplicationVersion(QString());
    delegate.awakeFromNib();
    EXPECT_EQ(SettingsStore::standard().stringForKey(sPrefAppVersion), QStringLiteral("1.0"));

    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    delegate.awakeFromNib();
    EXPECT_EQ(SettingsStore::standard().stringForKey(sPrefAppVersion), QStringLiteral("3.1.4"));

    QCoreApplication::setApplicationVersion(version);
    SettingsStore::resetStandardForTesting();
}

TEST(DelegateLaunch, AWindowBecomingKeyIsNoted)
{
    InProcessNotificationCenter center;
    FakeStationUi ui;
    MyAppDelegate delegate(&center, &ui);
    DiagnosticCapture capture;
    // No fixture does it for this test, so the launch step is called by hand before the window
    // exists.
    delegate.applicationWillFinishLaunching();
    QWidget window;
    window.setWindowTitle(QStringLiteral("station"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The note may come a little after the window has become active, so it is waited for and not
    // read at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return capture.contains(QStringLiteral("handleNSWindowDidBecomeKey: [station]")); }));
}

namespace {

QVariant variant(const QVariant &inner)
{
    // Wraps the value so that it goes over the bus as a variant, as the entries of a hand-off do.
    return QVariant::fromValue(QDBusVariant(inner));
}

// Peers that do not keep to the format, on the bus only.
class DelegateOnBusTest : public DelegateTest
{
};

// Raw messages need a real connection, so these tests are run for the session bus only.
INSTANTIATE_TEST_SUITE_P(Transports, DelegateOnBusTest, ::testing::Values(Transport::SessionBus),
                         transportName);

} // namespace

TEST_P(DelegateOnBusTest, HostileHandOffsAreIgnoredAndTheStationStillAnswers)
{
    // Qt can send a value of a custom type over D-Bus only after the type has been registered.
    BusTest::registerNested<32>();
    const QString good = fDir.filePath(QStringLiteral("IMG_good_1.jpg"));
    struct Case
    {
        const char *what;
        QVariantMap userInfo;
        QVariant expectedId; // after the hostile hand-off; invalid: absent
        QVariant expectedPhoto;
        bool fromAnotherUser = false;
    };
    const QVariant sender = variant(kCaptureApp);
    const QVariant before = QStringLiteral("before");
    // There are two kinds of outcome. Where the whole hand-off is refused, the identifier and
    // photo set before it stay as they were. Where only fields are bad, it is taken with those
    // fields absent, so the old values must go: the path with ".." still brings its identifier
    // "dots" but no photo.
    const Case cases[] = {
        {"sender of the wrong type",
         {{kSenderApp, variant(QVariant::fromValue(QDBusObjectPath("/x")))},
          {kCustomerIdNumber, variant(QStringLiteral("bad"))}},
         before,
         good},
        {"fields of the wrong types",
         {{kSenderApp, sender},
          {kCustomerIdNumber, variant(QVariant::fromValue(QDBusSignature("s")))},
          {kImageFilePath, variant(QVariant::fromValue(QList<int>{1, 2}))}},
         QVariant(),
         QVariant()},
        {"nested deeper than 32 levels",
         {{kSenderApp, sender},
          {kCustomerIdNumber, variant(QStringLiteral("deep"))},
          {QStringLiteral("k"), QVariant::fromValue(BusTest::nestedValue<32>())}},
         before,
         good},
        {"a 10 MB text",
         {{kSenderApp, sender},
          {kCustomerIdNumber, variant(QStringLiteral("big"))},
          {QStringLiteral("big"), variant(QString(10 * 1024 * 1024, QLatin1Char('x')))}},
         before,
         good},
        {"a photo path with ..",
         {{kSenderApp, sender},
          {kCustomerIdNumber, variant(QStringLiteral("dots"))},
          {kImageFilePath, variant(QStringLiteral("/tmp/../etc/passwd"))}},
         QStringLiteral("dots"),
         QVariant()},
        {"another user's connection",
         {{kSenderApp, sender},
          {kCustomerIdNumber, variant(QStringLiteral("stranger"))},
          {kImageFilePath, variant(QStringLiteral("/tmp/stranger.jpg"))}},
         before,
         good,
         true},
    };
    // The bus is asked whose connection sent each notification; for this one it names another
    // user.
    QDBusConnection stranger = BusTest::otherConnection(QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isConnected());
    const QString strangerName = stranger.baseService();
    // All the connections really belong to the user running the test. The replaced lookup gives
    // the stranger's bus name another user number and leaves the rest with the real one.
    fStationBus->setUidLookupForTesting([strangerName](const QString &name) {
        return std::optional<uint>(name == strangerName ? ::geteuid() + 1 : ::geteuid());
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        // Set anew for each row, so that a refused hand-off can be told from one that was taken
        // and cleared them.
        store().setObject(before, sPrefCustomerIdKey);
        store().setObject(good, sPrefNSImagePathKey);
        const QDBusConnection &poster = c.fromAnotherUser ? stranger : fSiblingConnection;
        // Sent without going through the sibling's centre, so that the values reach the bus with
        // exactly the types given in the table.
        ASSERT_TRUE(BusTest::sendRaw(poster, {kEmailerNotification, c.userInfo}));
        // Once the bus has answered the poster, it has passed the notification on, ahead of
        // the sentinel that follows.
        ASSERT_EQ(
            poster
                .call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")))
                .type(),
            QDBusMessage::ReplyMessage);
        settle(fSiblingCenter);
        EXPECT_EQ(store().objectForKey(sPrefCustomerIdKey), c.expectedId);
        EXPECT_EQ(store().objectForKey(sPrefNSImagePathKey), c.expectedPhoto);

        // The station still takes the next hand-off from a well-behaved sibling.
        deliver(kEmailerNotification, handOff(QStringLiteral("next_1"), good));
        // "next_1" arrives cut to "next", so the ordinary clean-up still works after the bad
        // message.
        EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("next"));
        EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), good);
    }
    // Qt keeps a named connection open until it is closed by that name.
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

TEST_P(DelegateOnBusTest, FolderRepliesWithValuesOfOtherTypesShowTheirAlert)
{
    struct Case
    {
        const char *what;
        QVariant value;
        int code;
    };
    // An object path is a type of its own on the bus and is not taken for text, so it ends as no
    // value, code 1000. The last path leads back to the fixture's existing folder, so it must be
    // refused for the ".." in it and not because nothing is there.
    const Case cases[] = {
        {"an object path counts as no value", variant(QVariant::fromValue(QDBusObjectPath("/x"))),
         1000},
        {"a number is the wrong type", variant(QVariant::fromValue<short>(7)), 1002},
        {"a path with .. is no folder",
         variant(fDir.path() + QStringLiteral("/../") + QFileInfo(fDir.path()).fileName()), 1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fUi.errors.clear();
        // No context and no addressee: the reply is taken as one for the station, and no sheet
        // comes between it and the alert.
        const QVariantMap userInfo{{kSenderApp, variant(kUploaderApp)}, {kValue, c.value}};
        ASSERT_TRUE(BusTest::sendRaw(fSiblingConnection, {kUploaderNotification, userInfo}));
        settle(fSiblingCenter);
        ASSERT_EQ(fUi.errors.size(), 1);
        EXPECT_EQ(fUi.errors[0].code, c.code);
        EXPECT_FALSE(store().objectForKey(sPrefForWebUploadFolder).isValid());
    }
}

TEST(DelegateOnAStalledBus, TheFolderPathRequestLeavesWithoutWaitingForTheBus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetStandardForTesting(dir.filePath(QStringLiteral("settings.plist")));
    {
        // The block ends the lives of the delegate, the centres and this bus before the connection
        // is closed by name and the settings are put back.
        BusTest::OpenBus bus;
        ASSERT_FALSE(bus.address().isEmpty());
        DBusNotificationCenter station(bus.connection());
        DBusNotificationCenter uploader(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("uploader")));
        // Listening before the bus is paused, since a subscription made afterwards could get no
        // answer.
        Recorder requests(uploader, {kEmailerNotification});
        FakeStationUi ui;
        MyAppDelegate delegate(&station, &ui);
        DiagnosticCapture capture;

        // While the bus answers nobody, pressing the button must not wait for it: a request
        // that waited would give up after its time-out and say so.
        ASSERT_TRUE(bus.pause());
        QPushButton button;
        // Called while the bus is silent. The call must return without needing an answer, as the
        // bus is resumed only on the next line.
        delegate.getUploaderSourceFolderPath(&button);
        ASSERT_TRUE(bus.resume());
        EXPECT_FALSE(capture.contains(QStringLiteral("did not answer")))
            << capture.lines().join(QLatin1Char('\n')).toStdString();
        QVariantMap request;
        // The request still arrives once the bus runs again, so it was held back and not lost.
        ASSERT_TRUE(requests.waitFor(kEmailerNotification, &request));
        EXPECT_EQ(request.value(kSenderClass), kButtonClassName);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("uploader"));
    SettingsStore::resetStandardForTesting();
}
