// The pledge form as a guest and an operator use it: which form the window shows, the pledge
// submit with its alerts, package and answer, and the confirmations of its other buttons, whose
// contexts travel with their sheets.

#include "StationFixture.h"

#include "logging/AppPaths.h"
#include "logging/PropertyListFile.h"
#include "messaging/QuilMessages.h"
#include "package/EntryJournal.h"
#include "package/PackageFixtures.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/StationWindow.h"
#include "windows/PinPrompt.h"
#include "windows/Sheets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <functional>

using namespace QuilMessages;

namespace {

// Drives the pledge form through the station's window: the tests fill in entries, by settings or
// by keys, click a button and read back the alerts, packages, answers and settings that result.
// PledgeTest begins each test inside an open turn with a photo taken in, while PledgeFormTest
// leaves the launch to its tests, which need different settings beforehand. Table tests either
// rebuild the whole fixture for each row, where a submit uses up the turn, or rewrite just the
// settings a row depends on. The constants here are alert titles, compared as exact text.
const QString kBlankFields = QStringLiteral("ALERT - Blank Fields.");
const QString kListRefused = QStringLiteral("ERROR with Email Entry(ies)!!!");
const QString kInvalidMobile = QStringLiteral("ALERT - INVALID Mobile Phone Number Entry.");
const QString kConfiguration = QStringLiteral("ALERT - CONFIGURATION ERROR.");
const QString kInfoMissing = QStringLiteral("ALERT!!!.");

// The six settings the pledge form clears.
const QStringList kPledgeEntries = {sPrefOwnersNameStringKey,      sPrefOwnershipTypeStringKey,
                                    sPrefOwnershipLengthStringKey, sPrefOwnersPledgeStringKey,
                                    sPrefEmailStringKey,           sPrefConfirmEmailStringKey};

// One filling of the form. The members are QVariant so that a value that was never typed (an
// invalid QVariant) can be told from an empty string; the rows of the submit test use both.
struct Entry
{
    QVariant name, kind, length, pledge, emails, confirm, mobile;
};

// A complete pledge whose addresses are typed out of order, in mixed case and with spaces.
Entry goodEntry()
{
    return {QStringLiteral("Rex"),
            QStringLiteral(" home "),
            QStringLiteral("3 years"),
            QStringLiteral("I will walk him daily"),
            QStringLiteral(" Zed@Example.com, amy@example.COM"),
            QStringLiteral("amy@example.com,zed@example.com"),
            QVariant()};
}

// The common start of the pledge tests: customer 47 with a photo taken in and nothing yet logged
// or posted. Two table tests call SetUp and TearDown themselves for each row, so both must bear
// being run several times within one test.
class PledgeTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        store().setObject(kStationFormKindPledge, sPrefStationFormKind);
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store().setObject(QStringLiteral("1"), sPrefSelectedEditableTextValue);
        store().setObject(QStringLiteral("2"), sPrefSelectedEditableTextValue2);
        fPhoto = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_9.jpg")),
                                               PackageFixtures::jpegWithOrientation(800, 600, 1));
        // The form kind and the fuse action are set before the launch, so the station comes up
        // with the pledge form; the hand-off needs the running station and follows.
        launch();
        handOff(QStringLiteral("47"), fPhoto);
        ASSERT_TRUE(waitForIntake(fPhoto));
        // What the launch and the intake logged or posted is dropped, so that the alerts and
        // answers a test counts are its own.
        clearDiagnostics();
        fCenter.clearPosted();
    }

    // Writes the entries straight to the settings the fields are bound to, which allows values no
    // key press could give, such as an invalid one. All seven keys are written each time, so
    // nothing of an earlier entry remains.
    void type(const Entry &e)
    {
        store().setObject(e.name, sPrefOwnersNameStringKey);
        store().setObject(e.kind, sPrefOwnershipTypeStringKey);
        store().setObject(e.length, sPrefOwnershipLengthStringKey);
        store().setObject(e.pledge, sPrefOwnersPledgeStringKey);
        store().setObject(e.emails, sPrefEmailStringKey);
        store().setObject(e.confirm, sPrefConfirmEmailStringKey);
        store().setObject(e.mobile, sPrefMobileStringKey);
    }

    // Reads the property list embedded in the package's JPEG and takes the dictionary with the
    // guest's data. toMap gives an empty map for any other kind of value, so a package without the
    // data fails the comparisons instead of stopping the test.
    static QVariantMap guestData(const QString &package)
    {
        return RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
            .toMap()
            .value(KVNorvaleInfo)
            .toMap();
    }

    void TearDown() override
    {
        // The prefix outlives the fixture. A test that ended early on an ASSERT may have left it
        // on a temporary folder, so it is reset here whatever happened.
        AppPaths::setPrefixForTesting(QString());
        StationFixture::TearDown();
    }

    // Answers every sheet still open with its first button.
    void dismissSheets()
    {
        // Answering one sheet can bring up the next one that waited, so the visible sheet is asked
        // for anew each time round.
        while (visibleSheet())
            answerSheet(visibleSheet()->buttons().first()->text());
    }

    // The photo of the opening hand-off; the Cancel test hands the same file off again.
    QString fPhoto;
};

} // namespace

// A row either refuses the pledge, which keeps the window and the entries and produces neither
// package nor answer, or it ends the turn, which posts one answer, clears the entries and hides
// the window. The package is a separate question: three rows end the turn without one.
TEST_F(PledgeTest, EachPledgeEndsInItsAlertOrInTheEndOfTheGuestsTurn)
{
    struct Case
    {
        const char *name;
        // Changes the settings, the entry or both for one row, starting from a complete pledge.
        // Entries must be changed through the Entry, because type() overwrites their settings
        // afterwards.
        std::function<void(SettingsStore &, Entry &)> configure;
        QStringList alerts;
        QString informative; // of the last alert, when given
        // One for the folder setting that is gone, zero in the other rows.
        int beeps;
        bool package;
        bool answered;
        QVariant emailAfter; // the e-mail setting when the turn stays open
    };
    const auto keep = [](SettingsStore &, Entry &) {};
    const Case cases[] = {
        {"a pledge of spaces only",
         [](SettingsStore &, Entry &e) { e.pledge = QStringLiteral("  \t "); },
         {kBlankFields},
         QStringLiteral("Please Fill in All Fields."),
         0,
         false,
         false,
         goodEntry().emails},
        {"no owner's name",
         [](SettingsStore &, Entry &e) { e.name = QVariant(); },
         {kBlankFields},
         QString(),
         0,
         false,
         false,
         goodEntry().emails},
        {"no e-mail list",
         [](SettingsStore &, Entry &e) { e.emails = QString(); },
         {kBlankFields},
         QString(),
         0,
         false,
         false,
         QString()},
        {"no for-web-upload folder",
         [](SettingsStore &s, Entry &) { s.removeObjectForKey(sPrefForWebUploadFolder); },
         {kConfiguration},
         QStringLiteral("Missing the 'For Upload Folder' Path!!\nPlease Run DuriZoruvodu.app "
                        "First,\nthen go to Pref Tab\nand Either click on \"Sync From "
                        "Uploader\"\nOR Manually Select the Folder..."),
         1,
         false,
         false,
         QStringLiteral("Zed@Example.com,amy@example.COM")},
        {"a list of two confirmed by one",
         [](SettingsStore &, Entry &e) { e.confirm = QStringLiteral("amy@example.com"); },
         {kListRefused},
         QStringLiteral("Please Confirm Your Email Entry(ies)..."),
         0,
         false,
         false,
         QStringLiteral("Zed@Example.com,amy@example.COM")},
        {"a refused address in the list",
         [](SettingsStore &, Entry &e) {
             // List and confirmation are the same text, so their number and content agree and the
             // refusal can come only from the address itself.
             e.emails = QStringLiteral("amy@example.com,zed+1@example.com");
             e.confirm = e.emails;
         },
         {kListRefused},
         QString(),
         0,
         false,
         false,
         QStringLiteral("amy@example.com,zed+1@example.com")},
        {"a confirmation that differs",
         [](SettingsStore &, Entry &e) {
             // Two addresses against two, so the count is right and the refusal rests on "zoe"
             // standing where "zed" should be.
             e.confirm = QStringLiteral("amy@example.com,zoe@example.com");
         },
         {kListRefused},
         QString(),
         0,
         false,
         false,
         QStringLiteral("zed@example.com,amy@example.com")},
        {"a refused mobile number",
         [](SettingsStore &, Entry &e) { e.mobile = QStringLiteral("555 12a 4567"); },
         {kInvalidMobile},
         QString(),
         0,
         false,
         false,
         QStringLiteral("amy@example.com,zed@example.com")},
        {"list and mobile refused, both shown",
         [](SettingsStore &, Entry &e) {
             // Both entries are wrong on purpose: the mobile number is checked even though the
             // list was already refused, and the list's alert comes first.
             e.confirm = QString();
             e.mobile = QStringLiteral("12");
         },
         {kListRefused, kInvalidMobile},
         QString(),
         0,
         false,
         false,
         QStringLiteral("Zed@Example.com,amy@example.COM")},
        {"no confirmation asked, none typed",
         [](SettingsStore &s, Entry &e) {
             // With the setting off, a confirmation that was never typed is no obstacle; in the
             // row above, with the setting on, an empty one is refused.
             s.setBool(false, sPrefMustConfirmEmail);
             e.confirm = QVariant();
         },
         {},
         QString(),
         0,
         true,
         true,
         QVariant()},
        {"a checked mobile number",
         [](SettingsStore &, Entry &e) { e.mobile = QStringLiteral("(555) 123-4567"); },
         {},
         QString(),
         0,
         true,
         true,
         QVariant()},
        {"no hand-off from the capture application: alert, and the turn still ends",
         [](SettingsStore &s, Entry &) { s.removeObjectForKey(sPrefInfoFromQuilKey); },
         {kInfoMissing},
         QString(),
         0,
         false,
         true,
         QVariant()},
        {"packages switched off",
         [](SettingsStore &s, Entry &) { s.setBool(false, sPrefGenerateForWebFile); },
         {},
         QString(),
         0,
         false,
         true,
         QVariant()},
        {"upload.pt5 without a customer identifier",
         [](SettingsStore &s, Entry &) {
             s.setObject(QStringLiteral("upload.pt5"), sPrefCustomFuseAction);
             // A copy of the hand-off's dictionary, so it has to be written back for the change to
             // count. Without the identifier this fuse action writes no package, yet the turn ends
             // without an alert.
             QVariantMap info = s.dictionaryForKey(sPrefInfoFromQuilKey);
             info.remove(sPrefCustomerIdKey);
             s.setObject(info, sPrefInfoFromQuilKey);
         },
         {},
         QString(),
         0,
         false,
         true,
         QVariant()},
        {"upload.pt5 with a customer identifier",
         [](SettingsStore &s, Entry &) {
             // Spelled with capitals, and with the hand-off's identifier left in place, so the
             // package is written.
             s.setObject(QStringLiteral("Upload.PT5"), sPrefCustomFuseAction);
         },
         {},
         QString(),
         0,
         true,
         true,
         QVariant()},
        {"a complete pledge", keep, {}, QString(), 0, true, true, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh station, since a submit that ends the turn uses up the customer
        // and the entries. googletest has already run SetUp once before the body, so this is a
        // repeated call even in the first row.
        SetUp();
        Entry entry = goodEntry();
        // Must come before type(), which copies the entry into the settings; a later change to it
        // would never reach the form.
        c.configure(store(), entry);
        type(entry);
        // Taken just before the click, so that the difference below counts this submit alone.
        const qsizetype packagesBefore = packages().size();
        window().submitButtonForBrindle()->click();
        waitForSubmit();

        expectAlerts(c.alerts, c.informative, c.beeps);
        EXPECT_EQ(packages().size() - packagesBefore, c.package ? 1 : 0);
        EXPECT_EQ(answers().size(), c.answered ? 1 : 0);
        // Window and answer go together: an answered turn hides the window, a refused one leaves
        // it up for the guest to correct the entries.
        EXPECT_EQ(window().isVisible(), !c.answered);
        if (c.answered) {
            // The end of a turn clears in two ways: the six entries become empty strings, while
            // the mobile number and the customer identifier have no value at all afterwards.
            for (const QString &key : kPledgeEntries)
                EXPECT_EQ(store().objectForKey(key), QVariant(QString())) << key.toStdString();
            EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        } else {
            // The turn stays open with the entries as typed, but for the cleaned addresses.
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), c.emailAfter);
            EXPECT_EQ(store().objectForKey(sPrefOwnersPledgeStringKey), entry.pledge);
            // The customer is kept, so the corrected form can be sent again in the same turn.
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
        }
        // A refused pledge leaves its alerts open, one waiting behind the other when both list and
        // mobile number failed; they are answered before the station is taken down.
        dismissSheets();
        TearDown();
    }
}

// The for-web-upload folder gone when the pledge is sent (its share dropped): the folder is not
// made again where the uploader never looks; the package waits for it, and the station stays on
// the page that says the folder is missing.
TEST_F(PledgeTest, AFolderGoneAtThePledgeKeepsItWaitingAndShowsTheFolderPage)
{
    // Only the directory goes; the setting still names it. That sets this test apart from the
    // submit row without the setting, where the pledge is refused and nothing is answered.
    ASSERT_TRUE(QDir(webFolder()).removeRecursively());
    type(goodEntry());
    window().submitButtonForBrindle()->click();
    waitForSubmit();
    EXPECT_EQ(alertsShown(), QStringList{QStringLiteral("ALERT - Missing Required Folder(s).")});
    // Index 1 is the page about the folder; the forms are on index 0.
    EXPECT_EQ(window().tabView()->currentIndex(), 1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(QFileInfo::exists(webFolder()));
    // For the guest the turn is done: the answer goes out and the entries are cleared, though the
    // window stays visible and no package has been written.
    ASSERT_EQ(answers().size(), 1);
    const QString joined = QStringLiteral("amy@example.com,zed@example.com");
    EXPECT_EQ(answers().first().value(QStringLiteral("email")), QVariant(joined));
    for (const QString &key : kPledgeEntries)
        EXPECT_EQ(store().objectForKey(key), QVariant(QString())) << key.toStdString();
    PackageRetry &retry = controller().packageRetry();
    // The package is not lost: one entry waits in the queue and the journal's last record says
    // that it was kept.
    EXPECT_EQ(retry.queue().waitingCount(), 1);
    EXPECT_EQ(EntryJournal::read().records.last().value(EntryJournal::kEvent),
              QVariant(EntryJournal::kKept));
    answerSheet(QStringLiteral("OK"));

    ASSERT_TRUE(QDir().mkpath(webFolder()));
    // Created before retryNow, so that a signal sent at once is not missed.
    QSignalSpy retried(&retry, &PackageRetry::retryFinished);
    retry.retryNow();
    // Waits for a latest signal whose first argument is 1, so an earlier one with another number
    // does not end the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !retried.isEmpty() && retried.last().at(0).toInt() == 1; }, 10000));
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    // The settings were cleared before the retry, so the addresses must have been kept with the
    // waiting package.
    EXPECT_EQ(guestData(written.first()).value(QStringLiteral("emails")),
              QVariant(QVariantList{joined}));
}

// Follows one pledge to both of its destinations, the data embedded in the package and the answer
// posted to the capture application.
TEST_F(PledgeTest, ThePackageHoldsTheSortedListAndTheAnswerThePledgeTexts)
{
    Entry entry = goodEntry();
    // Typed with spaces, which must be gone from the package: "555 123 4567" becomes "5551234567".
    entry.mobile = QStringLiteral("555 123 4567");
    type(entry);
    window().submitButtonForBrindle()->click();
    waitForSubmit();
    ASSERT_TRUE(alertsShown().isEmpty()) << alertsShown().join(QLatin1Char(',')).toStdString();

    const QString joined = QStringLiteral("amy@example.com,zed@example.com");
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    const QVariantMap guest = guestData(written.first());
    // The list is one joined string inside an array of one element, not one element for each
    // address.
    EXPECT_EQ(guest.value(QStringLiteral("emails")), QVariant(QVariantList{joined}));
    EXPECT_EQ(guest.value(QStringLiteral("mobile")), QVariant(QStringLiteral("5551234567")));
    EXPECT_EQ(guest.value(sPrefCustomerIdKey), QVariant(QStringLiteral("47")));

    // The factory format texts, their line separators sent as carriage returns.
    ASSERT_EQ(answers().size(), 1);
    // The whole dictionary is compared, so an additional key would fail too; the mobile number,
    // for one, goes into the package but not into the answer. The first text takes name, kind and
    // length in that order, with " home " trimmed to "home".
    EXPECT_EQ(answers().first(),
              (QVariantMap{
                  {QStringLiteral("email"), joined},
                  {QStringLiteral("edtxt01"),
                   QStringLiteral("Owner: Rex\rOwnership: home\rOwned for: 3 years")},
                  {QStringLiteral("edtxt02"), QStringLiteral("My pledge:\rI will walk him daily")},
                  {kSenderApp, kStationApp}}));
}

TEST_F(PledgeTest, EachMistypedAddressOfTheListIsAskedAboutInTurn)
{
    struct Case
    {
        const char *name;
        bool rescue;
        QStringList questions;
        // The same text is expected in both places, so package and answer cannot disagree about
        // what the guest chose.
        QString sent; // the list in the package and the answer
    };
    const Case cases[] = {
        // The first taken, the second kept; the list is sorted again, so "a@yahoo.com" now
        // follows "a@yahoo.co.uk".
        {"asked in the list's order",
         true,
         {QStringLiteral("Did you mean a@yahoo.com?"),
          QStringLiteral("Did you mean zed@gmail.com?")},
         QStringLiteral("a@yahoo.co.uk,a@yahoo.com,zed@gmial.com")},
        {"typo rescue switched off",
         false,
         {},
         QStringLiteral("a@yaho.com,a@yahoo.co.uk,zed@gmial.com")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set on the running station after SetUp; the submit must go by the value in force when
        // the button is clicked.
        store().setBool(c.rescue, sPrefTypoRescue);
        Entry entry = goodEntry();
        entry.emails = QStringLiteral("Zed@Gmial.com, a@yaho.com, a@yahoo.co.uk");
        // Repeats the misspellings, so that list and confirmation agree and the submit reaches the
        // question about the domains.
        entry.confirm = QStringLiteral("a@yahoo.co.uk,a@yaho.com,zed@gmial.com");
        type(entry);
        window().submitButtonForBrindle()->click();
        waitForSubmit();
        if (c.rescue) {
            // Just the first question is out; the second may come only after this one is answered.
            ASSERT_EQ(alertsShown(), c.questions.mid(0, 1));
            EXPECT_TRUE(packages().isEmpty());
            // The button's title carries the suggested address, so pressing it also checks which
            // address would be taken.
            answerSheet(QStringLiteral("Use a@yahoo.com"));
            ASSERT_EQ(alertsShown(), c.questions);
            // One answer is still due, so nothing may be on disk yet.
            EXPECT_TRUE(packages().isEmpty());
            answerSheet(QStringLiteral("Keep as typed"));
        }
        // With the rescue off c.questions is empty, and this line then checks that nothing was
        // asked.
        EXPECT_EQ(alertsShown(), c.questions);
        const QStringList written = packages();
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(guestData(written.first()).value(QStringLiteral("emails")),
                  QVariant(QVariantList{c.sent}));
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first().value(QStringLiteral("email")), QVariant(c.sent));
        EXPECT_FALSE(window().isVisible());
        TearDown();
    }
}

// The alert belongs to a turn that ends at the same moment. It is logged as shown, but its sheet
// sits in a window that has just been hidden and becomes visible only when the window does.
TEST_F(PledgeTest, AnAlertLeftWhenTheTurnEndsWaitsForTheNextGuest)
{
    store().removeObjectForKey(sPrefInfoFromQuilKey);
    type(goodEntry());
    window().submitButtonForBrindle()->click();
    waitForSubmit();
    ASSERT_EQ(alertsShown(), QStringList{kInfoMissing});
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(visibleSheet(), nullptr);

    // Brings the window back without a new hand-off, so the alert that appears can only be the one
    // left over.
    controller().ui().makeKeyAndOrderFront();
    ASSERT_TRUE(window().isVisible());
    ASSERT_NE(visibleSheet(), nullptr);
    EXPECT_EQ(visibleSheet()->text(), kInfoMissing);
    // The sheet must be part of the station's window and not a window of its own.
    EXPECT_FALSE(visibleSheet()->isWindow());
    answerSheet(QStringLiteral("OK"));
    EXPECT_EQ(visibleSheet(), nullptr);
}

// Clicks each of the four buttons twice, answering with Cancel and then with the action. Comparing
// the complete stored settings, and not just the keys concerned, shows that asking writes nothing
// and that Cancel leaves everything alone.
TEST_F(PledgeTest, EachConfirmationAsksFirstAndActsOnlyOnItsActionButton)
{
    // Taken from the shipped defaults rather than written out here, so the expected question
    // follows a change of their wording.
    const QVariantMap factory = FactoryDefaults::load();
    const QString factory1 = factory.value(sPrefBrindleFormatStringKey).toString();
    const QString factory2 = factory.value(sPrefBrindleFormatStringKey2).toString();
    ASSERT_FALSE(factory1.isEmpty() || factory2.isEmpty());
    // The factory texts as the confirmation shows them: each placeholder by the entry's name.
    const auto asItReads1 = [](QString text) {
        // Each round replaces the first placeholder still left, so the names land in the order of
        // this array: owner, kind, length. The text therefore needs at least three placeholders,
        // and the assertion below shows that it has no more.
        for (const char *entry : {"[owner's name]", "[kind of ownership]", "[owned for]"})
            text.replace(text.indexOf(QStringLiteral("%@")), 2, QString::fromUtf8(entry));
        return text;
    };
    const auto asItReads2 = [](QString text) {
        return text.replace(QStringLiteral("%@"), QStringLiteral("[pledge]"));
    };
    ASSERT_FALSE(asItReads1(factory1).contains(QStringLiteral("%@")));

    struct Case
    {
        const char *name;
        QPushButton *button;
        QString message, informative, action;
        // What the settings hold after the action; Cancel leaves them as typed.
        std::function<void()> check;
    };
    // Runs before every click, since the action of the round before has changed the settings. Both
    // texts differ from the factory's so that a reset can be seen.
    const auto prepare = [this] {
        type(goodEntry());
        store().setObject(QStringLiteral("5551234567"), sPrefMobileStringKey);
        store().setObject(QStringLiteral("Mine: %@ %@ %@"), sPrefBrindleFormatStringKey);
        store().setObject(QStringLiteral("Mine2: %@"), sPrefBrindleFormatStringKey2);
        // Holds two of the entries on purpose, so that loading can be seen to leave the others as
        // typed.
        store().setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")},
                                      {sPrefOwnersPledgeStringKey, QStringLiteral("Be kind")}},
                          sPrefPreviousBrindleInfo);
    };
    const Case cases[] = {
        {"load previous", window().loadPreviousBrindleInfoButton(),
         QStringLiteral("Load Previous Info?"),
         QStringLiteral("Are you sure you want to load the previous person's info?"),
         QStringLiteral("Load Previous Info"),
         [this] {
             // Read from the fields and not from the settings, which shows that loaded entries
             // also reach the form.
             EXPECT_EQ(window().ownersNameField()->text(), QStringLiteral("Previous"));
             EXPECT_EQ(window().ownersPledgeField()->toPlainText(), QStringLiteral("Be kind"));
             // The previous entries do not name the kind, so the typed one stays, spaces included.
             EXPECT_EQ(store().stringForKey(sPrefOwnershipTypeStringKey), QStringLiteral(" home "));
         }},
        {"clear current", window().clearCurrentBrindleInfoButton(),
         QStringLiteral("Clear Current Info?"),
         QStringLiteral("Are you sure you want to CLEAR info?"), QStringLiteral("CLEAR Info"),
         [this] {
             for (const QString &key : kPledgeEntries)
                 EXPECT_EQ(store().objectForKey(key), QVariant(QString())) << key.toStdString();
             // Clearing the form covers the six entries and spares the mobile number, unlike the
             // end of a turn, which removes it too.
             EXPECT_EQ(store().stringForKey(sPrefMobileStringKey), QStringLiteral("5551234567"));
         }},
        {"reset the first text", window().resetBrindleTextButton(),
         QStringLiteral("Reset to Factory Default?"),
         QStringLiteral("CURRENT TEXT:\nMine: [owner's name] [kind of ownership] [owned "
                        "for]\n\n===> NEW TEXT:\n") +
             asItReads1(factory1),
         QStringLiteral("Reset"),
         [this, factory1] {
             EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey), factory1);
             // The two resets are independent; a mix-up of their keys would show in the text that
             // should have stayed.
             EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey2),
                       QStringLiteral("Mine2: %@"));
         }},
        {"reset the second text", window().resetBrindleTextButton2(),
         QStringLiteral("Reset2 to Factory Default?"),
         QStringLiteral("CURRENT TEXT2:\nMine2: [pledge]\n\n===> NEW TEXT2:\n") +
             asItReads2(factory2),
         QStringLiteral("Reset"),
         [this, factory2] {
             EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey2), factory2);
             EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey),
                       QStringLiteral("Mine: %@ %@ %@"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool act : {false, true}) {
            SCOPED_TRACE(act ? "answered with the action" : "answered with Cancel");
            prepare();
            // Taken after prepare() and before the click, so that a write made while the question
            // is put up is caught as well.
            const QVariantMap before = store().persistentDomain();
            clearDiagnostics();
            c.button->click();
            ASSERT_EQ(alertsShown(), QStringList{c.message});
            QMessageBox *sheet = visibleSheet();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->informativeText(), c.informative);
            QStringList titles;
            for (QAbstractButton *b : sheet->buttons())
                titles.append(b->text());
            EXPECT_EQ(titles, (QStringList{QStringLiteral("Cancel"), c.action}));
            // Cancel is the default: Return never acts by surprise.
            EXPECT_EQ(sheet->defaultButton()->text(), QStringLiteral("Cancel"));
            EXPECT_EQ(store().persistentDomain(), before) << "acted before the answer";
            answerSheet(act ? c.action : QStringLiteral("Cancel"));
            if (act)
                c.check();
            else
                EXPECT_EQ(store().persistentDomain(), before);
            // None of these buttons ends the turn, whichever way the question is answered.
            EXPECT_TRUE(window().isVisible());
            EXPECT_TRUE(answers().isEmpty());
        }
    }
}

// Each sheet carries its own context: the second waits for the first and each does its own action
// when it is answered, and a reset applies the factory text it showed even when the file has gone
// since.
TEST_F(PledgeTest, TheContextTravelsWithItsSheetUntilItIsAnswered)
{
    // Read while the shipped file can still be found; further down the prefix points to an empty
    // folder.
    const QString factory1 = FactoryDefaults::load().value(sPrefBrindleFormatStringKey).toString();
    ASSERT_FALSE(factory1.isEmpty());
    type(goodEntry());
    store().setObject(QStringLiteral("Mine: %@"), sPrefBrindleFormatStringKey);
    window().resetBrindleTextButton()->click();
    QMessageBox *reset = visibleSheet();
    ASSERT_NE(reset, nullptr);
    window().clearCurrentBrindleInfoButton()->click();
    QMessageBox *clear = nullptr;
    // The waiting sheet is not visible, so visibleSheet() cannot give it; it is found as the other
    // message box among the window's children.
    for (QMessageBox *box : window().findChildren<QMessageBox *>()) {
        if (box != reset)
            clear = box;
    }
    ASSERT_NE(clear, nullptr);
    // One sheet at a time: the second waits for its turn.
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(visibleSheet(), reset);

    QTemporaryDir emptyPrefix;
    // From here on both sources of the reset's text have moved: the defaults load empty and the
    // current text is another. The reset can still write factory1 only if the value was stored
    // with the sheet when it was opened.
    AppPaths::setPrefixForTesting(emptyPrefix.path());
    ASSERT_TRUE(FactoryDefaults::load().isEmpty());
    store().setObject(QStringLiteral("Changed meanwhile"), sPrefBrindleFormatStringKey);

    // Presses a button on the sheet it is given, so that the test says itself which of the two is
    // answered.
    const auto press = [](QMessageBox *box, const QString &title) {
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == title)
                b->click();
        }
    };
    press(reset, QStringLiteral("Reset"));
    EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey), factory1);
    // The reset must not have run the other sheet's action: the owner's name is still there.
    EXPECT_NE(store().objectForKey(sPrefOwnersNameStringKey), QVariant(QString()));
    // Answering the first sheet brings up the one that waited.
    ASSERT_EQ(visibleSheet(), clear);
    // Changed once more, so that a reset carried out again by the second sheet would be seen.
    store().setObject(QStringLiteral("Changed meanwhile"), sPrefBrindleFormatStringKey);
    press(clear, QStringLiteral("CLEAR Info"));
    AppPaths::setPrefixForTesting(QString());
    EXPECT_EQ(store().objectForKey(sPrefOwnersNameStringKey), QVariant(QString()));
    EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey),
              QStringLiteral("Changed meanwhile"));
}

// Calls the callback directly, without a sheet, so that contexts and codes can be tried that no
// button of the form produces.
TEST_F(PledgeTest, TheCallbackActsOnlyOnADictionaryContextWithAKnownSender)
{
    struct Case
    {
        const char *name;
        QVariant context;
        // Code 0 stands for the action. Cancel gives 1, and that or any other code, such as 1001,
        // must change nothing.
        int returnCode;
        QString format;  // "prefBrindleFormatStringKey" afterwards
        QString format2; // "prefBrindleFormatStringKey2" afterwards
        QString owner;   // "prefOwnersNameStringKey" afterwards
    };
    const QString f1 = QStringLiteral("F1 %@"), f2 = QStringLiteral("F2 %@"),
                  typed = QStringLiteral("Typed");
    const QString x = QStringLiteral("X");
    const auto ctx = [](const char *sender) {
        return QVariantMap{{QStringLiteral("sender"), sender}};
    };
    // Takes the dictionary by value and adds the text a reset is to write. Without that text a
    // reset leaves the setting as it was instead of emptying it.
    const auto with = [](QVariantMap m, const QString &value) {
        m.insert(QStringLiteral("setValue"), value);
        return QVariant(m);
    };
    // Senders are matched without regard to capitals but as whole names: "ResetBrindleText" and
    // "ResetBrindleText2" must each reach only their own setting. A bare text or a list with the
    // right name inside does nothing, as the sender is looked up in a dictionary.
    const Case cases[] = {
        {"no context", QVariant(), 0, f1, f2, typed},
        {"a text as context", QStringLiteral("ResetBrindleText"), 0, f1, f2, typed},
        {"a list as context", QVariantList{QStringLiteral("ResetBrindleText")}, 0, f1, f2, typed},
        {"reset, any capitals", with(ctx("resetBRINDLEtext"), x), 0, x, f2, typed},
        {"reset answered with Cancel", with(ctx("ResetBrindleText"), x), 1, f1, f2, typed},
        {"reset, any other code", with(ctx("ResetBrindleText"), x), 1001, f1, f2, typed},
        {"reset without a value", ctx("ResetBrindleText"), 0, f1, f2, typed},
        {"reset of the second text", with(ctx("ResetBrindleText2"), x), 0, f1, x, typed},
        {"load previous", ctx("LoadPreviousBrindleInfo"), 0, f1, f2, QStringLiteral("Previous")},
        {"clear current", ctx("clearpreviousbrindleinfo"), 0, f1, f2, QString()},
        {"an unknown sender", with(ctx("Other"), x), 0, f1, f2, typed},
        {"no sender", with(QVariantMap(), x), 0, f1, f2, typed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All the settings a row can change are written again, so that no row sees the effect of
        // the one before.
        store().setObject(f1, sPrefBrindleFormatStringKey);
        store().setObject(f2, sPrefBrindleFormatStringKey2);
        store().setObject(typed, sPrefOwnersNameStringKey);
        store().setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}},
                          sPrefPreviousBrindleInfo);
        controller().alertDidEnd(c.returnCode, c.context);
        EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey), c.format);
        EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey2), c.format2);
        EXPECT_EQ(store().objectForKey(sPrefOwnersNameStringKey), QVariant(c.owner));
        EXPECT_TRUE(alertsShown().isEmpty());
    }
}

TEST_F(PledgeTest, LoadingWithoutPreviousEntriesChangesNothing)
{
    type(goodEntry());
    store().removeObjectForKey(sPrefPreviousBrindleInfo);
    const QVariantMap before = store().persistentDomain();
    // Called directly, because the form hides the load button while there are no previous entries.
    controller().doLoadPreviousBrindleInfo();
    EXPECT_EQ(store().persistentDomain(), before);
    // A previous entry never overwrites one the dictionary does not name.
    store().setObject(QVariantMap{{sPrefOwnershipLengthStringKey, QStringLiteral("9 years")}},
                      sPrefPreviousBrindleInfo);
    controller().doLoadPreviousBrindleInfo();
    EXPECT_EQ(store().stringForKey(sPrefOwnershipLengthStringKey), QStringLiteral("9 years"));
    EXPECT_EQ(store().stringForKey(sPrefOwnersNameStringKey), QStringLiteral("Rex"));
    // Saving stores nothing.
    const QVariantMap loaded = store().persistentDomain();
    // The form has entries at this point, and still the call leaves all stored settings as they
    // were, the previous entries included.
    controller().doSavePreviousBrindleInfo();
    EXPECT_EQ(store().persistentDomain(), loaded);
}

// A reset can only offer a text that the defaults hold. Whether the file is absent, lacks the key
// or has a list or dictionary under it, the click must neither ask nor touch the current text.
TEST_F(PledgeTest, AResetWithoutAFactoryTextAsksNothing)
{
    struct Case
    {
        const char *name;
        std::optional<QVariantMap> file; // none: no factory-defaults file at all
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"no entries", QVariantMap{{sPrefCustomFuseAction, QStringLiteral("upload.pt5")}}},
        {"entries that are not texts", QVariantMap{{sPrefBrindleFormatStringKey, QVariantList{}},
                                                   {sPrefBrindleFormatStringKey2, QVariantMap{}}}},
    };
    store().setObject(QStringLiteral("Mine %@"), sPrefBrindleFormatStringKey);
    store().setObject(QStringLiteral("Mine2 %@"), sPrefBrindleFormatStringKey2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prefix;
        // A folder of its own for each row: left empty it stands for no file at all, otherwise the
        // file is written where the defaults are looked for.
        AppPaths::setPrefixForTesting(prefix.path());
        if (c.file) {
            ASSERT_TRUE(QDir().mkpath(AppPaths::resourcesDir()));
            ASSERT_TRUE(PropertyListFile::write(
                *c.file, AppPaths::resourcesDir() + QStringLiteral("/FactoryDefault.plist")));
        }
        window().resetBrindleTextButton()->click();
        window().resetBrindleTextButton2()->click();
        // Put back inside the loop, before the temporary folder is deleted at the end of the
        // round.
        AppPaths::setPrefixForTesting(QString());
        EXPECT_TRUE(alertsShown().isEmpty());
        EXPECT_EQ(visibleSheet(), nullptr);
        EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey), QStringLiteral("Mine %@"));
        EXPECT_EQ(store().stringForKey(sPrefBrindleFormatStringKey2), QStringLiteral("Mine2 %@"));
    }
}

// The buttons of another person's entries and of the shipped texts are the operator's: with a
// PIN set each asks for it (in the window) before its own question, and only the right PIN lets
// the question come.
TEST_F(PledgeTest, TheStaffButtonsAskForTheOperatorPinWhenOneIsSet)
{
    // Lockdown off and previous entries present, as otherwise the form would hide the buttons to
    // be clicked.
    store().setBool(false, sPrefKioskLockdown);
    store().setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}},
                      sPrefPreviousBrindleInfo);
    const QString pin = QStringLiteral("2468");
    struct Case
    {
        const char *name;
        QPushButton *button;
        QString question;
    };
    const Case cases[] = {
        {"load previous", window().loadPreviousBrindleInfoButton(),
         QStringLiteral("Load Previous Info?")},
        {"reset the first text", window().resetBrindleTextButton(),
         QStringLiteral("Reset to Factory Default?")},
        {"reset the second text", window().resetBrindleTextButton2(),
         QStringLiteral("Reset2 to Factory Default?")},
    };
    // Types the digits into the prompt's field and presses Return, as an operator would.
    const auto enter = [](PinPrompt *prompt, const QString &digits) {
        QTest::keyClicks(prompt->field(), digits);
        QTest::keyClick(prompt->field(), Qt::Key_Return);
    };
    // The round without a PIN has to come first, since the PIN stays set from the second round on
    // and the closing check below relies on it.
    for (const bool withPin : {false, true}) {
        SCOPED_TRACE(withPin ? "a PIN set" : "no PIN");
        if (withPin) {
            ASSERT_TRUE(OperatorPinGuard(store()).setPin(pin, 1000));
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Each button is given one wrong PIN; removing the record before the next keeps them
            // from adding up over the cases.
            store().removeObjectForKey(sPrefOperatorPinFailures);
            clearDiagnostics();
            ASSERT_TRUE(c.button->isVisible());
            c.button->click();
            PinPrompt *prompt = OperatorGate::openPrompt();
            if (withPin) {
                ASSERT_NE(prompt, nullptr);
                EXPECT_TRUE(prompt->isVisible());
                EXPECT_FALSE(prompt->isWindow());
                // The prompt is the window's current sheet, so the button's question cannot be up
                // at the same time.
                EXPECT_EQ(Sheets::current(&window()), prompt);
                EXPECT_TRUE(alertsShown().isEmpty());
                enter(prompt, QStringLiteral("1357"));
                // A wrong PIN leaves the same prompt open for another try.
                EXPECT_EQ(OperatorGate::openPrompt(), prompt);
                EXPECT_TRUE(alertsShown().isEmpty()) << "asked without the right PIN";
                enter(prompt, pin);
                EXPECT_EQ(OperatorGate::openPrompt(), nullptr);
            } else {
                EXPECT_EQ(prompt, nullptr);
            }
            // The same question follows with and without a PIN: the prompt comes before it and
            // does not replace it.
            EXPECT_EQ(alertsShown(), QStringList{c.question});
            ASSERT_NE(visibleSheet(), nullptr);
            EXPECT_FALSE(visibleSheet()->informativeText().contains(QStringLiteral("%@")));
            // Cancel leaves the settings alone, so the next button starts from the same state.
            answerSheet(QStringLiteral("Cancel"));
        }
    }
    // Closing the prompt lets nothing through.
    window().resetBrindleTextButton()->click();
    // The PIN is still set from the last round, so the button asks for it again.
    ASSERT_NE(OperatorGate::openPrompt(), nullptr);
    OperatorGate::openPrompt()
        ->findChild<QPushButton *>(QStringLiteral("pinCancelButton"))
        ->click();
    EXPECT_EQ(OperatorGate::openPrompt(), nullptr);
    EXPECT_EQ(visibleSheet(), nullptr);
}

// On a locked kiosk the guest's form has no staff buttons; loading shows only while there are
// previous entries; both follow the settings while the station runs. "Clear my entries" and
// "Cancel" are the guest's own.
TEST_F(PledgeTest, TheStaffButtonsStayOffALockedKiosksForm)
{
    // The two kinds of button follow different rules: the resets depend on the lockdown alone,
    // loading on the lockdown and on previous entries together. An empty dictionary counts as no
    // previous entries.
    struct Case
    {
        const char *name;
        bool lockdown;
        QVariant previous;
        bool resets, load;
    };
    const QVariantMap previous{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}};
    const Case cases[] = {
        {"locked, with previous entries", true, previous, false, false},
        {"locked, without", true, QVariant(), false, false},
        {"open, with previous entries", false, previous, true, true},
        {"open, without", false, QVariant(), true, false},
        {"open, an empty dictionary", false, QVariantMap(), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changed on the running station, with the buttons looked at straight after: they must
        // follow without a new launch or a wait.
        store().setBool(c.lockdown, sPrefKioskLockdown);
        store().setObject(c.previous, sPrefPreviousBrindleInfo);
        EXPECT_EQ(window().resetBrindleTextButton()->isVisible(), c.resets);
        EXPECT_EQ(window().resetBrindleTextButton2()->isVisible(), c.resets);
        EXPECT_EQ(window().loadPreviousBrindleInfoButton()->isVisible(), c.load);
        EXPECT_TRUE(window().clearCurrentBrindleInfoButton()->isVisible());
        EXPECT_TRUE(window().cancelButtonForBrindle()->isVisible());
    }
}

// The pledge form's Cancel ends the turn as the e-mail form's does.
TEST_F(PledgeTest, CancelEndsThePledgeTurnAsOnTheEmailForm)
{
    // What a cancel leaves behind. The defaulted comparison covers all members, so the forms can
    // be compared with each other without writing out what either should give.
    struct Seen
    {
        bool visible;
        QVariant customer;
        qsizetype answers, packages;
        bool operator==(const Seen &) const = default;
    };
    QList<Seen> seen;
    // The e-mail form goes first and sets the measure in seen[0]; the pledge form is then held
    // against it.
    for (const QString &kind : {kStationFormKindEmail, kStationFormKindPledge}) {
        SCOPED_TRACE(kind.toStdString());
        store().setObject(kind, sPrefStationFormKind);
        // Each round needs a turn of its own, since the cancel before it dropped the customer and
        // hid the window.
        handOff(QStringLiteral("48"), fPhoto);
        ASSERT_TRUE(waitForIntake(fPhoto));
        window().show();
        fCenter.clearPosted();
        (kind == kStationFormKindPledge ? window().cancelButtonForBrindle()
                                        : window().cancelButton())
            ->click();
        waitForSubmit();
        // The answers are those since clearPosted(), while the packages are a running total; a
        // package written by the second cancel would make the two results differ.
        seen.append({window().isVisible(), store().objectForKey(sPrefCustomerIdKey),
                     answers().size(), packages().size()});
    }
    ASSERT_EQ(seen.size(), 2);
    EXPECT_FALSE(seen[1].visible);
    EXPECT_FALSE(seen[1].customer.isValid());
    EXPECT_TRUE(seen[0] == seen[1]);
}

// ---- The form in the window -------------------------------------------------------------------

namespace {

class PledgeFormTest : public StationFixture
{
protected:
    // Found by object name, which gives a null pointer when no widget has it; the first test
    // checks both cards before it uses them.
    QWidget *emailCard() { return window().findChild<QWidget *>(QStringLiteral("formCard")); }
    QWidget *pledgeCard() { return window().findChild<QWidget *>(QStringLiteral("pledgeCard")); }
};

} // namespace

// Follows the setting through several changes on one running station. Capitals do not matter, and
// a kind that is unknown or not set gives the e-mail form.
TEST_F(PledgeFormTest, TheSettingChoosesTheFormWhileTheStationRuns)
{
    launch();
    ASSERT_NE(emailCard(), nullptr);
    ASSERT_NE(pledgeCard(), nullptr);
    EXPECT_TRUE(emailCard()->isVisible()) << "the e-mail form is the default";
    EXPECT_FALSE(pledgeCard()->isVisible());
    struct Case
    {
        QVariant kind;
        bool pledge;
    };
    // The rows alternate between the forms, starting from the default e-mail form, so each one
    // must bring a visible change.
    for (const Case &c :
         {Case{QStringLiteral("pledge"), true}, Case{QStringLiteral("email"), false},
          Case{QStringLiteral("PLEDGE"), true}, Case{QVariant(), false},
          Case{QStringLiteral("pledge"), true}, Case{QStringLiteral("other"), false}}) {
        SCOPED_TRACE(c.kind.toString().toStdString());
        store().setObject(c.kind, sPrefStationFormKind);
        EXPECT_EQ(pledgeCard()->isVisible(), c.pledge);
        EXPECT_EQ(emailCard()->isVisible(), !c.pledge);
        EXPECT_EQ(window().showsPledgeForm(), c.pledge);
        // The cast gives both branches a common type, as the two fields are reached through
        // different accessors.
        EXPECT_EQ(window().firstField(), c.pledge
                                             ? static_cast<QWidget *>(window().ownersNameField())
                                             : window().emailField());
    }
}

TEST_F(PledgeFormTest, TheFolderPageAndTheCustomerIdentifierWorkForThePledgeForm)
{
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    // Without the folder setting the station opens on the folder page even though the pledge form
    // is chosen.
    store().removeObjectForKey(sPrefForWebUploadFolder);
    launch();
    EXPECT_EQ(window().tabView()->currentIndex(), 1);
    store().setObject(webFolder(), sPrefForWebUploadFolder);
    // The folder is in order again, but there is no customer yet, so the mobile field and the
    // submit button stay disabled.
    store().setBool(true, sPrefForWebUploadFolderIsValid);
    EXPECT_FALSE(window().brindleMobileField()->isEnabled());
    EXPECT_FALSE(window().submitButtonForBrindle()->isEnabled());
    // An empty photo path: the customer identifier alone is enough to enable the form.
    handOff(QStringLiteral("47"), QString());
    EXPECT_EQ(window().tabView()->currentIndex(), 0);
    EXPECT_TRUE(pledgeCard()->isVisible());
    EXPECT_TRUE(window().brindleMobileField()->isEnabled());
    EXPECT_TRUE(window().submitButtonForBrindle()->isEnabled());
}

TEST_F(PledgeFormTest, EveryPledgeControlEditsItsSetting)
{
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    launch();
    // The hand-off supplies a customer, without which the mobile field would take no keys.
    handOff(QStringLiteral("47"), QString());
    struct Case
    {
        QWidget *field;
        QString key;
    };
    const Case cases[] = {{window().ownersNameField(), sPrefOwnersNameStringKey},
                          {window().ownershipTypeField(), sPrefOwnershipTypeStringKey},
                          {window().ownershipLengthField(), sPrefOwnershipLengthStringKey},
                          {window().ownersPledgeField(), sPrefOwnersPledgeStringKey},
                          {window().brindleEmailField(), sPrefEmailStringKey},
                          {window().brindleConfirmEmailField(), sPrefConfirmEmailStringKey},
                          {window().brindleMobileField(), sPrefMobileStringKey}};
    // The pledge is the one entry of several lines and has another widget class; the cast to
    // QLineEdit fails for it and the second branch reads it.
    const auto shown = [](QWidget *w) {
        if (auto *line = qobject_cast<QLineEdit *>(w))
            return line->text();
        return qobject_cast<QPlainTextEdit *>(w)->toPlainText();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The same keys go into every field, which shows that the mobile field does not filter
        // typing either; the submit does the checking. The fields start empty, so the setting must
        // hold exactly "a1@".
        QTest::keyClicks(c.field, QStringLiteral("a1@"));
        EXPECT_EQ(store().stringForKey(c.key), QStringLiteral("a1@"));
        // The other direction: a setting changed elsewhere must replace what was typed in the
        // field.
        store().setObject(QStringLiteral("from the store"), c.key);
        EXPECT_EQ(shown(c.field), QStringLiteral("from the store"));
    }
}

TEST_F(PledgeFormTest, ReturnSubmitsFromEveryOneLineFieldAndStartsALineInThePledge)
{
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    launch();
    handOff(QStringLiteral("47"), QString());
    for (QWidget *entry : {static_cast<QWidget *>(window().ownersNameField()),
                           static_cast<QWidget *>(window().ownershipTypeField()),
                           static_cast<QWidget *>(window().ownershipLengthField()),
                           static_cast<QWidget *>(window().brindleEmailField()),
                           static_cast<QWidget *>(window().brindleConfirmEmailField()),
                           static_cast<QWidget *>(window().brindleMobileField())}) {
        SCOPED_TRACE(entry->objectName().toStdString());
        clearDiagnostics();
        // The form is empty, so the alert about blank fields proves that Return submitted, and the
        // turn stays open for the next field.
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(alertsShown(), QStringList{kBlankFields});
        answerSheet(QStringLiteral("OK"));
    }
    clearDiagnostics();
    QTest::keyClicks(window().ownersPledgeField(), QStringLiteral("one"));
    QTest::keyClick(window().ownersPledgeField(), Qt::Key_Return);
    QTest::keyClicks(window().ownersPledgeField(), QStringLiteral("two"));
    EXPECT_TRUE(alertsShown().isEmpty());
    EXPECT_EQ(visibleSheet(), nullptr);
    // In the pledge, Return is part of the text, so no submit and no alert may follow from it.
    EXPECT_EQ(window().ownersPledgeField()->toPlainText(), QStringLiteral("one\ntwo"));
}

TEST_F(PledgeFormTest, TabFollowsTheReadingOrderAndTheGuestStartsAtTheName)
{
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    // Every button on the form: no lockdown, and previous entries to load.
    store().setBool(false, sPrefKioskLockdown);
    store().setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}},
                      sPrefPreviousBrindleInfo);
    launch();
    handOff(QStringLiteral("47"), QString());
    // The focus may arrive some time after the hand-off, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().ownersNameField()->hasFocus(); }, 5000));
    // Starts with the second control, because the name already has the focus. The mobile number
    // comes before the pledge and the addresses.
    const QStringList expected = {QStringLiteral("ibOwnershipTypeTextField"),
                                  QStringLiteral("ibOwnershipLengthTextField"),
                                  QStringLiteral("ibBrindleMobileTextField"),
                                  QStringLiteral("ibOwnersPledgeTextField"),
                                  QStringLiteral("ibBrindleEmailTextField"),
                                  QStringLiteral("ibBrindleConfirmEmailTextField"),
                                  QStringLiteral("ibSubmitButtonForBrindle"),
                                  QStringLiteral("ibLoadPreviousBrindleInfoButton"),
                                  QStringLiteral("ibClearCurrentBrindleInfoButton"),
                                  QStringLiteral("ibCancelButtonForBrindle"),
                                  QStringLiteral("ibResetBrindleTextButton"),
                                  QStringLiteral("ibResetBrindleTextButton2")};
    for (const QString &next : expected) {
        // Sent to whichever widget has the focus, the pledge included: a QPlainTextEdit inserts a
        // tab by default, so this also checks that Tab moves on from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }

    // Switched while the guest types, the form that comes takes the keyboard.
    store().setObject(kStationFormKindEmail, sPrefStationFormKind);
    // Checked without waiting: the change of form has to move the focus at once, or the guest's
    // next keys would go to a hidden field.
    EXPECT_TRUE(window().emailField()->hasFocus());
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    EXPECT_TRUE(window().ownersNameField()->hasFocus());
}
