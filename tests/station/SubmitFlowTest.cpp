// The submit of the e-mail form and its other buttons, as a guest presses them: which alert
// stops the guest, what the capture application hears, whether a package is written, and that
// the station hides and clears only when the guest's turn ends.

#include "StationFixture.h"

#include "logging/AppPaths.h"
#include "messaging/QuilMessages.h"
#include "package/EntryJournal.h"
#include "package/PackageFixtures.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "package/UnsavedEntries.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>

using namespace QuilMessages;

namespace {

// Gives each test one guest's turn already begun: the station is launched, customer 47's photo is
// on show, and the diagnostics and posted messages are empty, so counts of alerts, beeps and
// answers start from zero. Table tests call SetUp and TearDown once per row. GoogleTest also runs
// both around the whole test body, so the first row sets up on top of a turn already prepared, and
// the last row's TearDown is followed by a second one.
class SubmitTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function. Without this
        // check the code below would go on with a half-made fixture.
        if (HasFatalFailure())
            return;
        // A package is written for every accepted entry unless a case says otherwise.
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        // Most tests type no confirmation. With the confirmation demanded they would stop at the
        // mismatch alert, as the "confirmation missing" row does, and not reach what they are
        // about.
        store().setBool(false, sPrefMustConfirmEmail);
        fPhoto = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_47.jpg")),
                                               PackageFixtures::jpegWithOrientation(800, 600, 6));
        launch();
        handOff(QStringLiteral("47"), fPhoto);
        // The intake must have ended before the clearing below, or its messages could arrive later
        // and count as the test's own. True also means that a picture was shown.
        ASSERT_TRUE(waitForIntake(fPhoto));
        clearDiagnostics();
        fCenter.clearPosted();
    }

    // Stands in for typing by writing the three settings behind the fields. An empty QString and
    // an invalid QVariant are different entries here: the first is a value with no characters, the
    // second reads back as no value at all. The checks after a stopped or ended turn tell the two
    // apart.
    void type(const QVariant &email, const QVariant &confirm, const QVariant &mobile)
    {
        store().setObject(email, sPrefEmailStringKey);
        store().setObject(confirm, sPrefConfirmEmailStringKey);
        store().setObject(mobile, sPrefMobileStringKey);
    }

    // Completes an expected answer with the sender the station puts into its messages. The tests
    // can then compare whole maps, so a key too many fails them just as a key missing does. The
    // map is taken by value, which leaves the table's copy unchanged.
    static QVariantMap fromStation(QVariantMap answer)
    {
        answer.insert(kSenderApp, kStationApp);
        return answer;
    }

    // The photo handed off in SetUp. Tests hand it off again under another customer number when
    // they need a next guest.
    QString fPhoto;
};

// Alerts are compared as whole strings, so capitals and the closing full stop count.
const QString kMismatch = QStringLiteral("Emails do NOT Match.");
const QString kInvalidEmail = QStringLiteral("ALERT - INVALID Email Entry.");
const QString kInvalidMobile = QStringLiteral("ALERT - INVALID Mobile Phone Number Entry.");
const QString kNoEmail = QStringLiteral("ALERT - NO EMAIL ENTERED.");
const QString kConfiguration = QStringLiteral("ALERT - CONFIGURATION ERROR.");

} // namespace

// Each row changes the settings of a fresh turn, types an entry, presses submit and checks four
// results together: the alerts with their beeps, the package, the answer to the capture
// application, and whether the turn ended. A stopped turn must leave the window, the customer and
// the entry in place; an ended one must clear them.
TEST_F(SubmitTest, EachEntryEndsInItsAlertOrInTheEndOfTheGuestsTurn)
{
    struct Case
    {
        const char *name;
        // Runs after SetUp, so that it can override the defaults written there, such as the upload
        // action.
        std::function<void(SettingsStore &)> configure;
        // The rows use QString() for a field that is there but blank, and QVariant() for one
        // without a value.
        QVariant email, confirm, mobile;
        QStringList alerts;
        QString informative; // of the last alert, when given
        int beeps;
        bool package;
        std::optional<QVariantMap> answer; // without "senderApp"
        QVariant emailAfterStop;           // the e-mail setting when the turn stays open
    };
    // A null string, which tells expectAlerts to leave the informative text unchecked. An empty
    // string that is not null would be compared.
    const QString none;
    const auto nothing = [](SettingsStore &) {};
    const Case cases[] = {
        {"confirmation differs",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral("a@example.com"),
         QStringLiteral("b@example.com"),
         QVariant(),
         {kMismatch},
         QStringLiteral("Please Confirm Your Email Entry.\na@example.com\nb@example.com"),
         1,
         false,
         std::nullopt,
         QStringLiteral("a@example.com")},
        {"confirmation missing",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral("a@example.com"),
         QVariant(),
         QVariant(),
         {kMismatch},
         none,
         1,
         false,
         std::nullopt,
         QStringLiteral("a@example.com")},
        {"confirmation in other capitals",
         [](SettingsStore &s) { s.setBool(true, sPrefMustConfirmEmail); },
         QStringLiteral(" Guest@Example.com"),
         QStringLiteral("guest@example.COM "),
         QVariant(),
         {},
         none,
         0,
         true,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"refused mobile number",
         nothing,
         QString(),
         QString(),
         QStringLiteral("555-12a-4567"),
         {kInvalidMobile},
         QStringLiteral("Please check your mobile number field for 111-111-1111"),
         0,
         false,
         std::nullopt,
         QString()},
        {"refused address keeps the cleaned entry",
         nothing,
         QStringLiteral(" Guest @@example.com "),
         QString(),
         QVariant(),
         {kInvalidEmail},
         none,
         0,
         false,
         std::nullopt,
         QStringLiteral("Guest@@example.com")},
        {"both refused, both shown",
         nothing,
         QStringLiteral("x@@y"),
         QString(),
         QStringLiteral("12"),
         {kInvalidEmail, kInvalidMobile},
         none,
         0,
         false,
         std::nullopt,
         QStringLiteral("x@@y")},
        {"blank with upload.pt5 writes the package",
         [](SettingsStore &s) { s.setObject(QStringLiteral("UPLOAD.pt5"), sPrefCustomFuseAction); },
         QString(),
         QString(),
         QVariant(),
         {},
         none,
         0,
         true,
         std::nullopt,
         QVariant()},
        {"upload.pt5 without a customer identifier writes no package",
         [](SettingsStore &s) {
             s.setObject(QStringLiteral("upload.pt5"), sPrefCustomFuseAction);
             // The dictionary comes back as a copy, so it has to be stored again after the change.
             // Only the customer identifier goes: removing the whole hand-off would end in the
             // "ALERT!!!." row instead.
             QVariantMap info = s.dictionaryForKey(sPrefInfoFromQuilKey);
             info.remove(sPrefCustomerIdKey);
             s.setObject(info, sPrefInfoFromQuilKey);
         },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"blank with the prompt off",
         [](SettingsStore &s) { s.setBool(false, sPrefPromptIfBlankEmail); },
         QString(),
         QString(),
         QVariant(),
         {kInvalidEmail},
         QStringLiteral("Blank Entry NOT Allowed."),
         1,
         false,
         std::nullopt,
         QString()},
        {"blank with the prompt on",
         nothing,
         QString(),
         QString(),
         QVariant(),
         {kNoEmail},
         QStringLiteral("Are you sure you want to Continue withOUT collecting Email info?\n"),
         1,
         false,
         std::nullopt,
         QString()},
        {"no for-web-upload folder",
         [](SettingsStore &s) { s.removeObjectForKey(sPrefForWebUploadFolder); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {kConfiguration},
         QStringLiteral("Missing the 'For Upload Folder' Path!!\nPlease Run DuriZoruvodu.app "
                        "First,\nthen go to Pref Tab\nand Either click on \"Sync From "
                        "Uploader\"\nOR Manually Select the Folder..."),
         1,
         false,
         std::nullopt,
         QStringLiteral("guest@example.com")},
        {"packages switched off",
         [](SettingsStore &s) { s.setBool(false, sPrefGenerateForWebFile); },
         QStringLiteral("Guest@Example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"an upload action the station does not know",
         [](SettingsStore &s) { s.setObject(QStringLiteral("other"), sPrefCustomFuseAction); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         false,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")}},
         QVariant()},
        {"no hand-off from the capture application",
         [](SettingsStore &s) { s.removeObjectForKey(sPrefInfoFromQuilKey); },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {QStringLiteral("ALERT!!!.")},
         QStringLiteral("Info Missing From Quil..."),
         0,
         false,
         std::nullopt,
         QStringLiteral("guest@example.com")},
        {"a mobile number alone",
         nothing,
         QString(),
         QString(),
         QStringLiteral("(555) 123-4567"),
         {},
         none,
         0,
         true,
         std::nullopt,
         QVariant()},
        {"opt-in offered and taken",
         [](SettingsStore &s) {
             // Both settings are needed: the first offers the box, the second is the guest's tick.
             // The address then travels twice, at the top level and again inside "userdata" beside
             // "optin".
             s.setBool(true, sPrefShowOptInCheckbox);
             s.setBool(true, sPrefOptInValue);
         },
         QStringLiteral("guest@example.com"),
         QString(),
         QVariant(),
         {},
         none,
         0,
         true,
         QVariantMap{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                     {QStringLiteral("userdata"),
                      QVariantMap{{QStringLiteral("user"),
                                   QVariantMap{{QStringLiteral("optin"), QStringLiteral("yes")},
                                               {QStringLiteral("email"),
                                                QStringLiteral("guest@example.com")}}}}}},
         QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to follow SetUp, which writes some of the same keys, and come before the click,
        // which acts on them.
        c.configure(store());
        type(c.email, c.confirm, c.mobile);
        // Counted before the click, so that a package already lying in the day's folder does not
        // count for this row.
        const qsizetype packagesBefore = packages().size();
        window().submitButton()->click();
        // The package is written on a worker. Without this wait the checks would run before the
        // package, the answer and the hiding of the window.
        waitForSubmit();

        expectAlerts(c.alerts, c.informative, c.beeps);
        EXPECT_EQ(packages().size() - packagesBefore, c.package ? 1 : 0);
        // In this table a turn ends exactly when no alert came. That is no general rule: an entry
        // that could be saved nowhere shows an alert although its turn has ended.
        const bool turnEnds = c.alerts.isEmpty();
        if (c.answer) {
            // An ASSERT, because first() must not be called on an empty list.
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(), fromStation(*c.answer));
        } else {
            // Covers stopped turns and also turns that end with nothing to tell, such as a mobile
            // number alone: its package is written, but no answer goes out.
            EXPECT_TRUE(answers().isEmpty());
        }
        EXPECT_EQ(window().isVisible(), !turnEnds);
        if (turnEnds) {
            // The end of a turn leaves the two settings in different states: the customer
            // identifier is gone, while the e-mail is an empty string.
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        } else {
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), c.emailAfterStop);
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
            // One submit can leave several sheets in a row, as "both refused" does, and the next
            // comes up when the one before is answered. The loop therefore asks for the visible
            // sheet anew each time until there is none.
            while (visibleSheet())
                answerSheet(visibleSheet()->buttons().first()->text());
        }
        TearDown();
    }
}

// The guest's answer to the opt-in box goes into the journal with the entry, for the organiser's
// export; the package's guest data stays as the uploader knows it.
TEST_F(SubmitTest, TheOptInAnswerIsJournalledAndNotEmbedded)
{
    struct Case
    {
        const char *name;
        // The "not offered" row keeps taken at true on purpose: a tick left in the settings must
        // not be journalled for a guest who never saw the box.
        bool shown, taken;
        QVariant journalled; // none: no "optin" in the journal's guest data
    };
    const Case cases[] = {
        {"offered and taken", true, true, QStringLiteral("yes")},
        {"offered and declined", true, false, QStringLiteral("no")},
        {"not offered", false, true, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setBool(c.shown, sPrefShowOptInCheckbox);
        store().setBool(c.taken, sPrefOptInValue);
        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        // The paths themselves are kept, not just their number, because the test has to open the
        // one package this submit adds.
        const QStringList before = packages();
        window().submitButton()->click();
        waitForSubmit();
        // The newest record belongs to this submit; earlier rows may have left theirs in the same
        // journal.
        const QVariantMap guest =
            EntryJournal::read().records.last().value(EntryJournal::kGuest).toMap();
        // A key that is not in the map yields an invalid QVariant, which equals the QVariant() of
        // the "not offered" row. One comparison thus covers "yes", "no" and no entry.
        EXPECT_EQ(guest.value(QStringLiteral("optin")), c.journalled);
        QStringList written = packages();
        for (const QString &path : before)
            written.removeAll(path);
        ASSERT_EQ(written.size(), 1);
        // Unpacks the property list inside the JPEG down to the guest's data. A step that finds
        // nothing gives an empty map and no error.
        const QVariantMap embedded =
            RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first())
                .toMap()
                .value(KVNorvaleInfo)
                .toMap();
        // Without this check a package with no guest data at all would also pass the next line,
        // since an empty map contains no "optin".
        EXPECT_FALSE(embedded.isEmpty());
        EXPECT_FALSE(embedded.contains(QStringLiteral("optin")));
        TearDown();
    }
}

// Both refusals of one submit come as sheets inside the window, one at a time and the e-mail's
// first; each takes the keyboard, so Return answers the one on show.
TEST_F(SubmitTest, TwoRefusalsAtOneSubmitComeOneAtATimeAndReturnAnswersEach)
{
    // Both entries are refused: the address for its two @ signs, the number for having two digits.
    type(QStringLiteral("x@@y"), QString(), QStringLiteral("12"));
    window().mobileField()->setFocus(Qt::OtherFocusReason);
    // Focus arrives through the event loop. A Return sent before the field has it would not show
    // what a guest's key does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().mobileField()->hasFocus(); }, 5000));
    QTest::keyClick(window().mobileField(), Qt::Key_Return);
    waitForSubmit();
    // Both alerts are already listed although only the first sheet is on show, as the count of
    // visible boxes below proves. The list therefore tells which alerts a submit raised, not which
    // the guest has seen.
    EXPECT_EQ(alertsShown(), (QStringList{kInvalidEmail, kInvalidMobile}));

    // The order matters: answering the first sheet must bring up the second, so each round checks
    // the sheet that the round before uncovered.
    for (const QString &expected : {kInvalidEmail, kInvalidMobile}) {
        SCOPED_TRACE(expected.toStdString());
        QMessageBox *sheet = visibleSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text(), expected);
        // A card in the station window, the only one on show, not a window of its own.
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->window(), &window());
        // Looks at every message box under the window, hidden ones included, so a second sheet
        // shown too early would raise the count to 2.
        qsizetype onShow = 0;
        for (QMessageBox *box : window().findChildren<QMessageBox *>())
            onShow += box->isVisible() ? 1 : 0;
        EXPECT_EQ(onShow, 1);
        // The window behind takes no pointer: what lies over the submit button is the sheet's.
        QWidget *submit = window().submitButton();
        // childAt works in the window's coordinates, hence the mapping of the button's centre. It
        // returns the topmost widget at that point, which would be the button itself if nothing
        // covered it.
        QWidget *over = window().childAt(submit->mapTo(&window(), submit->rect().center()));
        ASSERT_NE(over, nullptr);
        // The widget found must be neither the button nor anything else inside the tab view, which
        // holds the form.
        EXPECT_FALSE(over == submit || window().tabView()->isAncestorOf(over));
        // The keyboard is on the sheet's default button, and Tab never leaves the sheet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }, 5000));
        EXPECT_EQ(QApplication::focusWidget(), sheet->defaultButton());
        // The key goes to whatever has the focus, as a real key press does. On the sheet's last
        // button, Tab would move on to the form behind if the sheet did not hold the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
        // The focus widget is asked for again, because the Tab before may have moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_FALSE(sheet->isVisible());
    }
    // No third sheet follows, and the focus goes to the mobile field because the mobile refusal
    // was answered last.
    EXPECT_EQ(visibleSheet(), nullptr);
    // The field the last refusal is about has the keyboard.
    EXPECT_EQ(QApplication::focusWidget(), window().mobileField());
    // Two refusals are no end of the turn: the window stays, and the capture application hears
    // nothing.
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(answers().isEmpty());
}

// A refusal gives the keyboard to the field it is about once it is answered, wherever the guest
// pressed Return.
TEST_F(SubmitTest, ARefusalGivesTheKeyboardToTheFieldItIsAbout)
{
    struct Case
    {
        const char *name;
        QString email, mobile;
        // A pointer to the accessor and not to the field: each row's SetUp launches the station
        // anew, so the window whose field is meant does not exist yet when the table is filled.
        QLineEdit *(StationWindow::*from)() const;
        QString alert;
        QLineEdit *(StationWindow::*about)() const;
    };
    // In each row Return is pressed in the field whose entry is fine, so a focus that merely
    // stayed where it was would fail the test.
    const Case cases[] = {
        {"address refused, Return in the mobile field", QStringLiteral("x@@y"),
         QStringLiteral("(555) 123-4567"), &StationWindow::mobileField, kInvalidEmail,
         &StationWindow::emailField},
        {"mobile refused, Return in the e-mail field", QStringLiteral("guest@example.com"),
         QStringLiteral("12"), &StationWindow::emailField, kInvalidMobile,
         &StationWindow::mobileField},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        type(c.email, QString(), c.mobile);
        QLineEdit *from = (window().*c.from)();
        from->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return from->hasFocus(); }, 5000));
        // Return in either field submits the form, just as the button does.
        QTest::keyClick(from, Qt::Key_Return);
        waitForSubmit();
        ASSERT_NE(visibleSheet(), nullptr);
        EXPECT_EQ(visibleSheet()->text(), c.alert);
        answerSheet(QStringLiteral("OK"));
        EXPECT_EQ(visibleSheet(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), (window().*c.about)());
        TearDown();
    }
}

// Run on a portrait screen (1080 x 1920, the "station_portrait" test): a sheet whose texts or
// buttons ask for more width than a message box takes on that screen shows them whole, inside
// the window: the texts wrap, the buttons keep their full titles.
using PortraitSheetTest = SubmitTest;

TEST_F(PortraitSheetTest, ASheetShowsItsTextsAndButtonsWholeOnANarrowScreen)
{
    // Stops the test on a landscape screen, where the sheets would have room to spare and the
    // checks below would prove little.
    ASSERT_LT(window().screen()->geometry().width(), window().screen()->geometry().height())
        << "run on a portrait screen";
    struct Case
    {
        const char *name;
        QString email;
        // The title the default button must have. It is also the button pressed at the end of the
        // row.
        QString firstButton;
    };
    const Case cases[] = {
        {"an alert with a long informative text", QStringLiteral("x@@y"), QStringLiteral("OK")},
        {"the typo question for a long address",
         QStringLiteral("alexandra.morgan-whitfield@gmial.com"),
         QStringLiteral("Use alexandra.morgan-whitfield@gmail.com")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        type(c.email, QString(), QString());
        window().submitButton()->click();
        waitForSubmit();
        QMessageBox *sheet = visibleSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_FALSE(sheet->buttons().isEmpty());
        EXPECT_EQ(sheet->defaultButton()->text(), c.firstButton);
        // The sheet is a child of the window, so its place is worked out in the window's
        // coordinates before asking whether all of it lies inside.
        const QRect inWindow(sheet->mapTo(&window(), QPoint(0, 0)), sheet->size());
        EXPECT_TRUE(window().rect().contains(inWindow)) << "the sheet leaves the window";
        for (const QLabel *label : sheet->findChildren<QLabel *>()) {
            // Labels that are hidden or hold no text, such as one that shows an icon, have nothing
            // that could be cut off.
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_TRUE(sheet->rect().contains(label->geometry())) << "the label is cut off";
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << "the label is squeezed";
            // The height the wrapped text needs at the width it was given. A narrower label needs
            // more lines, so the width check alone would not notice a last line cut away.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        for (const QAbstractButton *button : sheet->buttons()) {
            SCOPED_TRACE(button->text().toStdString());
            // Mapped to the sheet first, since a button's own position is relative to its direct
            // parent, which need not be the sheet.
            const QRect inSheet(button->mapTo(sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet)) << "the button is cut off";
            EXPECT_GE(button->width(), button->sizeHint().width()) << "the title is clipped";
        }
        answerSheet(sheet->defaultButton()->text());
        // Answers whatever the default button brought up next, so that the next row does not begin
        // with an old sheet on show.
        while (visibleSheet())
            answerSheet(visibleSheet()->buttons().first()->text());
    }
}

// Follows one good entry all the way: into the file's name and the data embedded in it, into the
// answer, and out of the settings once the turn has ended.
TEST_F(SubmitTest, AValidAddressBecomesAPackageInTheDaysFolder)
{
    type(QStringLiteral(" Guest@Example.com "), QString(), QStringLiteral("555 123 4567"));
    window().submitButton()->click();
    waitForSubmit();
    EXPECT_TRUE(alertsShown().isEmpty());
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    // The customer identifier and an underscore begin the file's name, which is how other tests
    // find a customer's package.
    EXPECT_TRUE(written.first().startsWith(getDailyFolderPathForForWebUploadFolder() +
                                           QStringLiteral("/47_")));
    const QVariantMap document =
        RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first()).toMap();
    const QVariantMap guest = document.value(KVNorvaleInfo).toMap();
    EXPECT_EQ(guest.value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    EXPECT_EQ(guest.value(QStringLiteral("mobile")), QVariant(QStringLiteral("5551234567")));
    EXPECT_EQ(guest.value(sPrefCustomerIdKey), QVariant(QStringLiteral("47")));
    // The answer carries the address, never the mobile number.
    ASSERT_EQ(answers().size(), 1);
    // The whole map is compared, so a mobile number under any key would fail here.
    EXPECT_EQ(answers().first(),
              fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")}}));
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
}

// The package first, then the answer, then the hide, then the clear.
TEST_F(SubmitTest, TheAnswerIsPostedBeforeTheStationHides)
{
    // Takes a snapshot at the moment the window hides. After the submit everything is done, and
    // the order of the steps could no longer be seen. An event filter is called before the window
    // itself handles the event, so the snapshot shows what was finished by then.
    struct HideWatch : QObject
    {
        std::function<void()> seen;
        // Only the first hide counts; a later one would overwrite the snapshot with a later state.
        bool hidden = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Hide && !hidden) {
                hidden = true;
                seen();
            }
            // Lets the event through, so the window hides as it would without the watch.
            return false;
        }
    } watch;
    // Starts at -1, a count no list can have, so a window that never hid is told apart from one
    // that hid with no answer posted.
    qsizetype answersAtHide = -1;
    qsizetype packagesAtHide = -1;
    QVariant customerIdAtHide;
    watch.seen = [&] {
        answersAtHide = answers().size();
        packagesAtHide = packages().size();
        customerIdAtHide = store().objectForKey(sPrefCustomerIdKey);
    };
    window().installEventFilter(&watch);
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    EXPECT_EQ(answersAtHide, 1);
    EXPECT_EQ(packagesAtHide, 1);
    // The customer is still known when the window hides and gone afterwards, which puts the
    // clearing last.
    EXPECT_EQ(customerIdAtHide, QVariant(QStringLiteral("47")));
    EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
    // The callback writes to local variables of this test, while the window lives on into
    // TearDown, so the watch is taken off here.
    window().removeEventFilter(&watch);
}

// The package is written on a worker: the window goes on answering, but the form takes nothing
// until the guest's turn has ended, neither typing nor a second submit.
TEST_F(SubmitTest, WhileThePackageIsWrittenTheFormTakesNoInput)
{
    // Holds the worker inside the write for as long as the test needs. If the test leaves early at
    // a failed ASSERT, the destroyed promise makes the future ready, so the worker is not held
    // until its deadline.
    std::promise<void> release;
    // Shared because the hook keeps a copy of it; a plain future cannot be copied.
    std::shared_future<void> released = release.get_future().share();
    // Set on the worker and read on the test's thread, hence atomic.
    std::atomic<bool> writing = false;
    controller().setSubmitWriteHookForTesting([released, &writing] {
        writing = true;
        // A window that waited for the write would hold it here until the deadline.
        released.wait_for(std::chrono::seconds(20));
    });
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    // Waits while still handling events, so the window stays alive. From here on the worker is
    // known to be inside the hook and no package exists yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing.load(); }, 10000));
    ASSERT_TRUE(controller().submitInProgress());

    QTest::keyClicks(window().emailField(), QStringLiteral("x"));
    QTest::keyClick(window().emailField(), Qt::Key_Return);
    // Calls the handlers directly, past the disabled buttons. The controller itself must refuse a
    // second submit or a cancel during the write.
    controller().handleSubmitButton(nullptr);
    controller().handleCancelButton(nullptr);
    EXPECT_FALSE(window().emailField()->isEnabled());
    EXPECT_FALSE(window().cancelButton()->isEnabled());
    // Neither the typed "x" nor the cancel has touched the entry.
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("guest@example.com"));
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_TRUE(packages().isEmpty());
    EXPECT_TRUE(window().isVisible());

    // Lets the worker go on; the turn then ends in the usual way.
    release.set_value();
    waitForSubmit();
    EXPECT_EQ(packages().size(), 1);
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first(),
              fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")}}));
    EXPECT_FALSE(window().isVisible());
    // The next guest finds the form open again.
    EXPECT_TRUE(window().emailField()->isEnabled());
    // One record for one entry: the second submits made during the write left nothing behind.
    EXPECT_EQ(EntryJournal::read().records.size(), 1);
}

// Neither the for-web-upload folder nor the station's state folder takes the entry (files in
// their places fail every write, also as root): the guest is told, the operator sees it, and the
// station holds the entry until a retry can write it or keep it.
TEST_F(SubmitTest, AnEntryKeptNowhereIsHeldTheGuestIsToldAndItIsSavedOnceItCanBe)
{
    // The same paths hold the blocking files later on, and removing one of those files opens that
    // place again.
    const QString state = AppPaths::stateFolder();
    const QString day = getDailyFolderPathForForWebUploadFolder();
    // A failed ASSERT inside the helper returns only from the helper. The macro carries the
    // failure on to this test, which would otherwise submit with the folders still writable.
    ASSERT_NO_FATAL_FAILURE(blockEveryPlaceForTheEntry());

    // Shows that the print order still goes out in the answer when the entry could not be saved.
    store().setBool(true, sPrefDoPrintQuilPackage);
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    expectAlerts({QStringLiteral("Sorry, your entry could not be saved.")},
                 QStringLiteral("Please see a member of staff before you leave."), 1);
    // The window stays for the sheet although the turn is over: the answer is posted and the
    // customer cleared below. Page 0 is the form; the page about a missing folder would be 1.
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().tabView()->currentIndex(), 0);
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first(),
              fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                           {QStringLiteral("printPackage"), 1}}));
    EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
    EXPECT_FALSE(window().submitButton()->isEnabled());
    // The operator's notice and the log.
    PackageRetry &retry = controller().packageRetry();
    // The controller's retry and the program-wide list of unsaved entries must agree on the
    // number, and the label takes its text from it.
    EXPECT_EQ(retry.unsavedCount(), 1);
    EXPECT_EQ(UnsavedEntries::instance().count(), 1);
    EXPECT_EQ(window().waitingPackagesLabel()->text(), UnsavedEntries::text(1));
    EXPECT_FALSE(window().waitingPackagesLabel()->isHidden());
    EXPECT_TRUE(fDiagnostics.contains(QStringLiteral("could be kept nowhere")));
    answerSheet(QStringLiteral("OK"));

    QSignalSpy retried(&retry, &PackageRetry::retryFinished);
    // One retry from start to end. The ASSERT inside leaves only the lambda, so the callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    const auto retryOnce = [&] {
        // An older signal left in the spy would end the wait at once, before this retry has done
        // anything.
        retried.clear();
        retry.retryNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !retried.isEmpty(); }, 10000));
    };
    {
        SCOPED_TRACE("both still in the way");
        ASSERT_NO_FATAL_FAILURE(retryOnce());
        EXPECT_EQ(retry.unsavedCount(), 1);
    }
    {
        SCOPED_TRACE("the state folder back: the package waits, the entry is journalled");
        // Takes away the file that lies where the state folder belongs. The day's folder stays
        // blocked, so the entry can move from memory to the queue and the journal, but cannot
        // become a package yet.
        ASSERT_TRUE(QFile::remove(state));
        ASSERT_NO_FATAL_FAILURE(retryOnce());
        EXPECT_EQ(retry.unsavedCount(), 0);
        EXPECT_EQ(UnsavedEntries::instance().count(), 0);
        // The entry has changed its place and is not counted twice: unsaved falls from 1 to 0 as
        // waiting rises from 0 to 1.
        EXPECT_EQ(retry.queue().waitingCount(), 1);
        const EntryJournal::Contents journal = EntryJournal::read();
        ASSERT_FALSE(journal.records.isEmpty());
        EXPECT_EQ(journal.records.first().value(EntryJournal::kEvent),
                  QVariant(EntryJournal::kKept));
        EXPECT_EQ(journal.records.first()
                      .value(EntryJournal::kGuest)
                      .toMap()
                      .value(QStringLiteral("emails")),
                  QVariant(QVariantList{QStringLiteral("guest@example.com")}));
        EXPECT_EQ(window().waitingPackagesLabel()->text(),
                  QStringLiteral("1 package is waiting to be written"));
    }
    {
        SCOPED_TRACE("the day's folder free again: the package is written");
        ASSERT_TRUE(QFile::remove(day));
        ASSERT_NO_FATAL_FAILURE(retryOnce());
        // The signal's first number is how many packages this retry wrote; the second, used in
        // later tests, is how many still wait.
        EXPECT_EQ(retried.last().at(0).toInt(), 1);
        EXPECT_EQ(packages().size(), 1);
        EXPECT_EQ(retry.queue().waitingCount(), 0);
    }
}

// Quitting ends the memory that holds an entry: it gets one last try, and a diagnostic line
// names it when even that fails.
TEST_F(SubmitTest, AnEntryStillHeldWhenTheStationQuitsGetsALastTry)
{
    // The state folder stays blocked in both rows, so the last try can succeed only by writing the
    // package into the day's folder.
    for (const bool folderBack : {true, false}) {
        SCOPED_TRACE(folderBack ? "the day's folder free again" : "still nowhere to go");
        SetUp();
        const QString state = AppPaths::stateFolder();
        const QString day = getDailyFolderPathForForWebUploadFolder();
        ASSERT_NO_FATAL_FAILURE(blockEveryPlaceForTheEntry());
        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();
        ASSERT_EQ(controller().packageRetry().unsavedCount(), 1);
        if (folderBack) {
            ASSERT_TRUE(QFile::remove(day));
        }
        // Leaves only what quitting itself logs, without the messages of the failed submit.
        clearDiagnostics();
        // Destroying the controller stands for quitting. Its window goes with it, so nothing below
        // may ask for the window or the controller.
        fController.reset();
        EXPECT_EQ(packages().size(), folderBack ? 1 : 0);
        // The loss is logged by the customer's number exactly when no package was written; a false
        // alarm after a successful last try fails as well.
        EXPECT_EQ(
            fDiagnostics.contains(QStringLiteral("the entry of 47 could not be saved and is lost")),
            !folderBack);
        // Zero in both rows: the list outlives the controller, and an entry left in it would show
        // up in the next row.
        EXPECT_EQ(UnsavedEntries::instance().count(), 0);
        // Clears the way for the next row. Where the day's path is a folder again, QFile::remove
        // does nothing to it, and the result does not matter.
        QFile::remove(state);
        QFile::remove(day);
        TearDown();
    }
}

// Here the day's folder comes back while the state folder is still blocked, so the entry goes
// straight from memory to a package without waiting in the queue first.
TEST_F(SubmitTest, AnEntryHeldInMemoryIsWrittenWhenItsFolderComesFirst)
{
    const QString state = AppPaths::stateFolder();
    const QString day = getDailyFolderPathForForWebUploadFolder();
    ASSERT_NO_FATAL_FAILURE(blockEveryPlaceForTheEntry());
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    ASSERT_EQ(controller().packageRetry().unsavedCount(), 1);
    answerSheet(QStringLiteral("OK"));

    // The next hand-off's retry writes it, journal or not.
    ASSERT_TRUE(QFile::remove(day));
    // Set up before the hand-off, so that a retry that finishes quickly is not missed.
    QSignalSpy retried(&controller().packageRetry(), &PackageRetry::retryFinished);
    handOff(QStringLiteral("48"), fPhoto);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !retried.isEmpty(); }, 10000));
    EXPECT_EQ(controller().packageRetry().unsavedCount(), 0);
    const QStringList written = packages();
    ASSERT_EQ(written.size(), 1);
    // The package holds the address of the earlier guest, although customer 48 has the form by
    // now.
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first())
                  .toMap()
                  .value(KVNorvaleInfo)
                  .toMap()
                  .value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    EXPECT_TRUE(window().waitingPackagesLabel()->isHidden());
}

// The blank form leads to a question with two ways out. "Cancel" leaves the turn as it was;
// "Continue Anyway" ends it with "noEmailRequired" in place of an address.
TEST_F(SubmitTest, ContinueAnywayAnswersWithoutAnAddressAndWritesNoPackage)
{
    struct Case
    {
        const char *button;
        bool continues;
    };
    for (const Case &c : {Case{"Cancel", false}, Case{"Continue Anyway", true}}) {
        SCOPED_TRACE(c.button);
        SetUp();
        store().setBool(true, sPrefDoPrintQuilPackage);
        // Two copies and not the default of one, so the answer must really carry the configured
        // number.
        store().setInteger(2, sPrefDoPrintQuilPackageNumber);
        type(QString(), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();
        ASSERT_EQ(alertsShown(), QStringList{kNoEmail});
        answerSheet(QString::fromLatin1(c.button));
        EXPECT_TRUE(packages().isEmpty());
        if (c.continues) {
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(),
                      fromStation({{QStringLiteral("email"), QStringLiteral("noEmailRequired")},
                                   {QStringLiteral("printPackage"), 2}}));
            EXPECT_FALSE(window().isVisible());
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        } else {
            EXPECT_TRUE(answers().isEmpty());
            EXPECT_TRUE(window().isVisible());
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
        }
        TearDown();
    }
}

TEST_F(SubmitTest, ThePrintCountIsOneUnlessConfiguredWithinOneToForty)
{
    struct Case
    {
        qlonglong configured;
        int sent;
    };
    // A count outside 1 to 40 is replaced by 1 and not moved to the nearest limit: 41 gives 1, not
    // 40, and 0 and -3 give 1 too. The limits 1 and 40 themselves are accepted.
    for (const Case &c : {Case{0, 1}, Case{41, 1}, Case{40, 40}, Case{1, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.configured);
        SetUp();
        store().setBool(true, sPrefDoPrintQuilPackage);
        store().setInteger(c.configured, sPrefDoPrintQuilPackageNumber);
        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first().value(QStringLiteral("printPackage")).toLongLong(), c.sent);
        TearDown();
    }
}

// "Cancel", "Don't print" and "Continue without e-mail" end the turn without the guest's entry:
// with a field that holds text they first ask whether to throw it away, and every answer but
// "Throw it away" (the default, Return, Escape) keeps the entry and the turn. With the fields
// empty they act at once. Cancel answers without the address, Continue without e-mail answers
// "noEmailRequired", Don't print sends nothing; none writes a package.
TEST_F(SubmitTest, EachEndingThatThrowsAnEntryAwayAsksFirstWhenAFieldHoldsText)
{
    enum class Ending { Cancel, DontPrint, ContinueWithout };
    // None means that no question is expected because the fields hold nothing. Return and Escape
    // are the keys pressed in place of a button.
    enum class Answer { None, ThrowAway, Keep, Return, Escape };
    struct Case
    {
        const char *name;
        Ending ending;
        QVariant email;
        QVariant mobile;
        bool print;
        Answer answer;
        // The answer to the capture application when the turn ends; none when nothing is sent.
        std::optional<QVariantMap> sent;
    };
    const QVariantMap printOne{{QStringLiteral("printPackage"), 1}};
    const QVariantMap noEmail{{QStringLiteral("email"), QStringLiteral("noEmailRequired")}};
    const QString address = QStringLiteral("guest@example.com");
    // The rows differ by ending, by what the fields hold and by the answer. Three spaces count as
    // an empty field, so that cancel goes through unasked, while a mobile number alone is enough
    // for the question. With printing on, Cancel still sends the print order; with it off, it
    // sends nothing.
    const Case cases[] = {
        {"cancel, empty form: at once, nothing configured to send", Ending::Cancel, QString(),
         QVariant(), false, Answer::None, std::nullopt},
        {"cancel, empty form, printing on", Ending::Cancel, QString(), QVariant(), true,
         Answer::None, printOne},
        {"cancel, an address, thrown away", Ending::Cancel, address, QVariant(), true,
         Answer::ThrowAway, printOne},
        {"cancel, an address, kept", Ending::Cancel, address, QVariant(), true, Answer::Keep,
         std::nullopt},
        {"cancel, a mobile number only, Return keeps it", Ending::Cancel, QString(),
         QStringLiteral("5551234567"), true, Answer::Return, std::nullopt},
        {"cancel, spaces only: nothing to keep", Ending::Cancel, QStringLiteral("   "), QVariant(),
         false, Answer::None, std::nullopt},
        {"don't print, empty form", Ending::DontPrint, QString(), QVariant(), true, Answer::None,
         std::nullopt},
        {"don't print, an address, thrown away", Ending::DontPrint, address, QVariant(), true,
         Answer::ThrowAway, std::nullopt},
        {"don't print, an address, Escape keeps it", Ending::DontPrint, address, QVariant(), true,
         Answer::Escape, std::nullopt},
        {"continue without e-mail, empty form", Ending::ContinueWithout, QString(), QVariant(),
         false, Answer::None, noEmail},
        {"continue without e-mail, an address, thrown away", Ending::ContinueWithout, address,
         QVariant(), false, Answer::ThrowAway, noEmail},
        {"continue without e-mail, an address, kept", Ending::ContinueWithout, address, QVariant(),
         false, Answer::Keep, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setBool(c.print, sPrefDoPrintQuilPackage);
        type(c.email, QVariant(), c.mobile);
        // Looked up after SetUp, since each row has a window of its own.
        QPushButton *button = c.ending == Ending::Cancel ? window().cancelButton()
                              : c.ending == Ending::DontPrint
                                  ? window().dontPrintButton()
                                  : window().continueWithoutEmailButton();
        button->click();
        const bool asked = c.answer != Answer::None;
        EXPECT_EQ(alertsShown(),
                  asked ? QStringList{QStringLiteral("Throw away your entry?")} : QStringList());
        if (asked) {
            QMessageBox *sheet = visibleSheet();
            ASSERT_NE(sheet, nullptr);
            // Nothing has ended yet: the guest is asked first.
            EXPECT_TRUE(answers().isEmpty());
            EXPECT_TRUE(window().isVisible());
            switch (c.answer) {
            case Answer::ThrowAway:
                answerSheet(QStringLiteral("Throw it away"));
                break;
            case Answer::Keep:
                answerSheet(QStringLiteral("Keep my entry"));
                break;
            case Answer::Return:
            case Answer::Escape:
                // Sent to the widget with the focus, as a real key is. Both keys must lead to
                // keeping the entry, so a hasty Return throws nothing away.
                QTest::keyClick(QApplication::focusWidget(),
                                c.answer == Answer::Return ? Qt::Key_Return : Qt::Key_Escape);
                break;
            case Answer::None:
                break;
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleSheet(); }, 5000));
        }
        // The turn is over when no question was needed or when the guest chose to throw the entry
        // away; the three other answers leave it open.
        const bool ended = c.answer == Answer::None || c.answer == Answer::ThrowAway;
        if (c.sent && ended) {
            ASSERT_EQ(answers().size(), 1);
            EXPECT_EQ(answers().first(), fromStation(*c.sent));
        } else {
            EXPECT_TRUE(answers().isEmpty());
        }
        EXPECT_TRUE(packages().isEmpty());
        EXPECT_EQ(window().isVisible(), !ended);
        if (ended) {
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
            EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
            EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        } else {
            // A kept entry must read back exactly as typed, with a field without a value still
            // without one.
            EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), c.email);
            EXPECT_EQ(store().objectForKey(sPrefMobileStringKey), c.mobile);
            EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
        }
        TearDown();
    }
}

// The selected value picks the slot and with it the key: "2" sends the text as "edtxt02", while
// "never" sends nothing even though a text is there.
TEST_F(SubmitTest, EditableTextsTravelUnderTheirSlotsKey)
{
    store().setObject(QStringLiteral("2"), sPrefSelectedEditableTextValue);
    store().setObject(QStringLiteral(" Owner: Rex \u2028 Owned for: 3 years "),
                      sPrefEditableTextKey);
    store().setObject(QStringLiteral("never"), sPrefSelectedEditableTextValue2);
    store().setObject(QStringLiteral("not sent"), sPrefEditableTextKey2);
    QVariantMap message;
    // Adds to the message passed in, so both calls share one map, and the comparison below shows
    // that the second call added nothing.
    controller().setEditableTextFieldsForIndexKey(sPrefSelectedEditableTextValue,
                                                  sPrefEditableTextKey, message);
    controller().setEditableTextFieldsForIndexKey(sPrefSelectedEditableTextValue2,
                                                  sPrefEditableTextKey2, message);
    EXPECT_EQ(message, (QVariantMap{{QStringLiteral("edtxt02"),
                                     QStringLiteral("Owner: Rex\rOwned for: 3 years")}}));

    // The same settings again, this time through a real submit, to show that the text reaches the
    // posted answer.
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    ASSERT_EQ(answers().size(), 1);
    EXPECT_EQ(answers().first().value(QStringLiteral("edtxt02")),
              QVariant(QStringLiteral("Owner: Rex\rOwned for: 3 years")));
    EXPECT_FALSE(answers().first().contains(QStringLiteral("edtxt00")));
}

// The package's picture is prepared while the guest types; the package is always of the photo
// that is there at submit: the latest hand-off's, read again when its file changed.
TEST_F(SubmitTest, ThePackageIsOfThePhotoThereAtSubmitPreparedOrNot)
{
    // The two pictures differ in shape, so the package's size alone already tells which photo it
    // was made from: 640 x 480 or 480 x 640.
    const QByteArray landscape = PackageFixtures::jpegWithOrientation(2400, 1800, std::nullopt);
    const QByteArray portrait = PackageFixtures::jpegWithOrientation(1800, 2400, 6);
    const QString first =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("A.jpg")), landscape);
    const QString second =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B.jpg")), portrait);
    // A second file with the same content. It supplies the replacement in the third row and
    // remains as the reference, since the path A.jpg holds different pictures in the course of the
    // test.
    const QString portraitCopy =
        PackageFixtures::writeFixture(tempPath(QStringLiteral("B-copy.jpg")), portrait);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty() || portraitCopy.isEmpty());
    // The package's pixels of the photo at path as the writer makes them from the file itself.
    const auto writtenFromTheFile = [this](const QString &path) {
        PackageWriter writer;
        const QString out = tempPath(QStringLiteral("reference.jpg"));
        // Removes the result of the row before, so that each reference is written anew.
        QFile::remove(out);
        EXPECT_TRUE(writer.imageAtPath(path, PackageWriter::kMaxDimension, out, {}));
        return QImage(writer.lastWrittenPath());
    };

    struct Case
    {
        const char *name;
        // False submits right after the hand-off, before any prepared picture can be counted on.
        bool waitForIntake;
        // What happens between the intake of the first photo and the submit.
        std::function<void()> meanwhile;
        QString shown;    // the photo the package must show
        // Tells a package made from the prepared picture from one read again at submit. Both can
        // show the same photo, so the pixels alone would not reveal which way was taken.
        QString prepared; // the photo whose preparation is used; empty: none
    };
    const Case cases[] = {
        {"nothing", true, [] {}, first, first},
        {"a newer hand-off", true,
         [&] {
             handOff(QStringLiteral("47"), second);
             // This ASSERT leaves only the lambda; the loop runs it inside ASSERT_NO_FATAL_FAILURE
             // to stop the test.
             ASSERT_TRUE(waitForIntake(second));
         },
         second, second},
        {"the photo's file replaced", true,
         [&] {
             // Once the preparation has read the file it replaces: a preparation that reads the
             // new file would be of the new file, and rightly used.
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return !controller().packagePreparationRunning(); }, 10000));
             // The new content is put under another name and then renamed over the photo, so the
             // photo's path changes from the old picture to the complete new one in a single step.
             const QString replacement = first + QStringLiteral(".new");
             ASSERT_TRUE(QFile::copy(portraitCopy, replacement));
             // std::rename and not QFile::rename, because Qt's function refuses to replace a file
             // that exists.
             ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(),
                                   QFile::encodeName(first).constData()),
                       0);
         },
         portraitCopy, QString()},
        {"submitted before the photo is on show", false, [] {}, first, QString()},
    };
    // All rows run in the same launch, with no SetUp between them, so what one row leaves behind
    // has to be allowed for in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the landscape picture back, which the third row replaces. writeFixture returns the
        // path when it succeeds, hence the comparison.
        ASSERT_TRUE(PackageFixtures::writeFixture(first, landscape) == first);
        const QStringList before = packages();
        handOff(QStringLiteral("47"), first);
        if (c.waitForIntake) {
            ASSERT_TRUE(waitForIntake(first));
        }
        ASSERT_NO_FATAL_FAILURE(c.meanwhile());
        // Leaves only the submit's own lines, so the message about a prepared picture cannot come
        // from an earlier row.
        clearDiagnostics();

        type(QStringLiteral("guest@example.com"), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();
        QStringList written = packages();
        for (const QString &old : before)
            written.removeOne(old);
        ASSERT_EQ(written.size(), 1);
        const QImage package(written.first());
        EXPECT_EQ(package, writtenFromTheFile(c.shown));
        // 2400 x 1800 is scaled down by 3.75 to 640 x 480, and the portrait picture comes out as
        // 480 x 640.
        EXPECT_EQ(package.size(), c.shown == first ? QSize(640, 480) : QSize(480, 640));
        // Asks for both photos, so a prepared picture of the wrong one is noticed too. Where
        // prepared is empty, neither may be named.
        for (const QString &photo : {first, second}) {
            EXPECT_EQ(fDiagnostics.contains(
                          QStringLiteral("the picture prepared from %1 is used").arg(photo)),
                      photo == c.prepared)
                << photo.toStdString();
        }
        EXPECT_FALSE(window().isVisible());
    }
}

TEST_F(SubmitTest, AMistypedProviderDomainIsAskedAboutBeforeThePackageIsWritten)
{
    const QString typed = QStringLiteral("guest.one@gmial.com");
    const QString corrected = QStringLiteral("guest.one@gmail.com");
    const QString question = QStringLiteral("Did you mean guest.one@gmail.com?");
    const QString use = QStringLiteral("Use guest.one@gmail.com");
    const QString keep = QStringLiteral("Keep as typed");
    enum class Answer { UseButton, KeepButton, ReturnKey, EscapeKey, NotAsked };
    struct Case
    {
        const char *name;
        bool rescue;
        Answer answer;
        QString sent; // in the package and the answer
    };
    const Case cases[] = {
        {"the suggestion taken", true, Answer::UseButton, corrected},
        {"kept as typed", true, Answer::KeepButton, typed},
        {"Return takes the suggestion", true, Answer::ReturnKey, corrected},
        {"Escape keeps the address", true, Answer::EscapeKey, typed},
        {"typo rescue switched off", false, Answer::NotAsked, typed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setBool(c.rescue, sPrefTypoRescue);
        type(QStringLiteral("Guest.One@GMIAL.com"), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();

        if (c.answer != Answer::NotAsked) {
            // Nothing is written or sent while the guest decides.
            ASSERT_EQ(alertsShown(), QStringList{question});
            EXPECT_TRUE(packages().isEmpty());
            EXPECT_TRUE(answers().isEmpty());
            QMessageBox *sheet = visibleSheet();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->informativeText(), QStringLiteral("You typed %1.").arg(typed));
            ASSERT_NE(sheet->defaultButton(), nullptr);
            EXPECT_EQ(sheet->defaultButton()->text(), use);
            // The question is no error, so unlike the refusal of a blank entry it makes no sound.
            EXPECT_EQ(beeps(), 0);
            switch (c.answer) {
            case Answer::UseButton:
                answerSheet(use);
                break;
            case Answer::KeepButton:
                answerSheet(keep);
                break;
            case Answer::ReturnKey:
                // Sent to the sheet, so that its default button answers; Escape below must choose
                // the other button.
                QTest::keyClick(sheet, Qt::Key_Return);
                break;
            case Answer::EscapeKey:
                QTest::keyClick(sheet, Qt::Key_Escape);
                break;
            case Answer::NotAsked:
                break;
            }
            // The guest's answer lets the held submit go on, and its package is written on a
            // worker, so the test waits a second time.
            waitForSubmit();
            EXPECT_EQ(visibleSheet(), nullptr);
        } else {
            EXPECT_TRUE(alertsShown().isEmpty());
        }

        const QStringList written = packages();
        ASSERT_EQ(written.size(), 1);
        const QVariantMap guest = RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(written.first())
                                      .toMap()
                                      .value(KVNorvaleInfo)
                                      .toMap();
        EXPECT_EQ(guest.value(QStringLiteral("emails")), QVariant(QVariantList{c.sent}));
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first(), fromStation({{QStringLiteral("email"), c.sent}}));
        EXPECT_FALSE(window().isVisible());
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        TearDown();
    }
}

TEST_F(SubmitTest, TheTakenSuggestionReplacesBothAddressFieldsAndTheTurnGoesOn)
{
    // The hand-off's data gone: the turn stops after the question, with the fields as left.
    store().setBool(true, sPrefMustConfirmEmail);
    store().removeObjectForKey(sPrefInfoFromQuilKey);
    // The confirmation differs in its capitals only. It passes the comparison, and the question
    // about the domain follows.
    type(QStringLiteral("guest@hotmail.comm"), QStringLiteral("Guest@Hotmail.COMM"), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    ASSERT_EQ(alertsShown(), QStringList{QStringLiteral("Did you mean guest@hotmail.com?")});
    answerSheet(QStringLiteral("Use guest@hotmail.com"));
    // Both alerts are listed because nothing was cleared in between: first the question, then the
    // stop for the lost hand-off.
    EXPECT_EQ(alertsShown(), (QStringList{QStringLiteral("Did you mean guest@hotmail.com?"),
                                          QStringLiteral("ALERT!!!.")}));
    // The confirmation has to change along with the address. With the old text in it, the next
    // submit would stop at the mismatch alert.
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("guest@hotmail.com"));
    EXPECT_EQ(store().stringForKey(sPrefConfirmEmailStringKey),
              QStringLiteral("guest@hotmail.com"));
    EXPECT_TRUE(packages().isEmpty());
}

TEST_F(SubmitTest, TheProviderListIsTheSettingsOwn)
{
    struct Case
    {
        const char *name;
        // The value stored as the provider list. The last row stores a plain string on purpose:
        // what is not a list offers no suggestions, not even for the one domain it names.
        QVariant providers;
        const char *typed;
        QStringList alerts;
    };
    // The stored list replaces the usual one and is not added to it: with yahoo.com alone on it,
    // gmial.com is accepted without a question and its package is written.
    const Case cases[] = {
        {"a domain added by the operator",
         QVariantList{QStringLiteral("example-mail.org")},
         "guest@exmple-mail.org",
         {QStringLiteral("Did you mean guest@example-mail.org?")}},
        {"a provider taken off the list",
         QVariantList{QStringLiteral("yahoo.com")},
         "guest@gmial.com",
         {}},
        {"no list at all", QVariant(QStringLiteral("gmail.com")), "guest@gmial.com", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store().setObject(c.providers, sPrefTypoRescueDomains);
        type(QString::fromLatin1(c.typed), QString(), QVariant());
        window().submitButton()->click();
        waitForSubmit();
        EXPECT_EQ(alertsShown(), c.alerts);
        // The package is there only where nothing was asked; where the question is still open,
        // nothing has been written yet.
        EXPECT_EQ(packages().size(), c.alerts.isEmpty() ? 1 : 0);
        while (visibleSheet())
            answerSheet(QStringLiteral("Keep as typed"));
        TearDown();
    }
}

namespace {

// A FIFO handed off in place of a photo, then submitted: neither the package writer nor the
// waiting copy waits on it; the entry is journalled with the reason and nothing waits.
TEST_F(SubmitTest, AFifoHandedOffAndSubmittedIsRefusedWithoutWaitingOnIt)
{
    const QString fifo = tempPath(QStringLiteral("fifo.jpg"));
    ASSERT_TRUE(TestSupport::makeFifo(fifo));
    // Created before the hand-off, so that its deadline covers the intake and the submit. When it
    // goes, it waits for the workers that could still be using the FIFO.
    const FifoGuard guard({fifo});
    handOff(QStringLiteral("48"), fifo);
    // The intake ends without a picture, and the submit below must cope with that.
    EXPECT_FALSE(waitForIntake(fifo));
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    ASSERT_FALSE(EntryJournal::read().records.isEmpty());
    const QVariantMap record = EntryJournal::read().records.last();
    EXPECT_EQ(record.value(EntryJournal::kPhoto), QVariant(fifo));
    const QString error = record.value(EntryJournal::kError).toString();
    EXPECT_TRUE(error.contains(fifo + QStringLiteral(": not a regular file (a FIFO)")))
        << error.toStdString();
    EXPECT_TRUE(packages().isEmpty());
    // A FIFO will not turn into a photo later, so the entry is not queued for a retry.
    EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 0);
    EXPECT_FALSE(guard.released()) << "the submit waited on a FIFO";
}

// The alert for a for-web-upload folder that is configured but not there. A setting with no folder
// in it gives the configuration alert instead.
const QString kFolderAlert = QStringLiteral("ALERT - Missing Required Folder(s).");

// The for-web-upload folder on a share that a test can take away, as a network share drops: its
// mount point stays behind as an empty local folder, or the link to it is left dangling.
class FailedPackageTest : public SubmitTest
{
protected:
    // MountPoint leaves the parent folder in place and empty, so a careless write could create
    // ForWeb on the local disk. Link leaves a link that points nowhere.
    enum class Share { MountPoint, Link };

    void SetUp() override
    {
        SubmitTest::SetUp();
        if (HasFatalFailure())
            return;
        // A table's rows set up again in the same scratch folder.
        static int run = 0;
        // Counts on through all the tests of this program, so the names made from it do not meet
        // those of an earlier row in the same scratch folder.
        ++run;
        fMountPoint = tempPath(QStringLiteral("mnt-%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(fMountPoint + QStringLiteral("/ForWeb")));
        fDisk = tempPath(QStringLiteral("disk-%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(fDisk + QStringLiteral("/ForWeb")));
        ASSERT_TRUE(QFile::link(fDisk, tempPath(QStringLiteral("share-%1").arg(run))));
        fLinked = tempPath(QStringLiteral("share-%1/ForWeb").arg(run));
        // The default; a test that wants the other kind calls useShare again after SetUp.
        useShare(Share::Link);
        // The upload account's password must never reach the journal.
        store().setObject(QStringLiteral("s3cret-pw-1"), sPrefUploadPassword);
    }

    // Has to come before takeTheShareAway: the kind chosen here decides which folder is moved, and
    // changing it while the share is away would make bringTheShareBack look for the wrong one.
    void useShare(Share share)
    {
        fShare = share;
        store().setObject(folder(), sPrefForWebUploadFolder);
    }
    // The for-web-upload folder as the station knows it.
    QString folder() const
    {
        return fShare == Share::MountPoint ? fMountPoint + QStringLiteral("/ForWeb") : fLinked;
    }
    // Where the share's files are while it is away.
    QString away() const
    {
        return (fShare == Share::MountPoint ? fMountPoint + QStringLiteral("/ForWeb") : fDisk) +
               QStringLiteral(".away");
    }
    void takeTheShareAway()
    {
        // chopped(5) cuts ".away" off again: ".../mnt-1/ForWeb.away" is made from
        // ".../mnt-1/ForWeb". For the link it is the disk behind it that moves, and the link
        // itself stays.
        ASSERT_TRUE(QDir().rename(away().chopped(5), away()));
        // Checks the path the station uses, which for the link is not the folder that was moved.
        ASSERT_FALSE(QFileInfo(folder()).isDir());
    }
    void bringTheShareBack() { ASSERT_TRUE(QDir().rename(away(), away().chopped(5))); }

    // The station says the folder is missing and stays on screen; the capture application has
    // its answer and the form is cleared for the next guest.
    void expectTheFolderPageAfterTheTurn()
    {
        EXPECT_EQ(alertsShown(), QStringList{kFolderAlert});
        EXPECT_EQ(beeps(), 2);
        // Page 1 tells about the missing folder. It is on show although the turn has ended,
        // because the operator has to see it.
        EXPECT_EQ(window().tabView()->currentIndex(), 1);
        EXPECT_TRUE(window().isVisible());
        ASSERT_EQ(answers().size(), 1);
        EXPECT_EQ(answers().first(),
                  fromStation({{QStringLiteral("email"), QStringLiteral("guest@example.com")}}));
        EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        // Made neither at the submit nor by a retry since.
        EXPECT_FALSE(QFileInfo::exists(folder()));
    }

    Share fShare = Share::Link;
    QString fMountPoint;
    QString fDisk;
    QString fLinked;
};

TEST_F(FailedPackageTest, AFolderGoneAtSubmitIsNeverMadeAgainItsEntryWaitsAndThePageSaysSo)
{
    for (const Share share : {Share::MountPoint, Share::Link}) {
        SCOPED_TRACE(share == Share::MountPoint ? "the mount point left bare"
                                                : "the link dangling");
        SetUp();
        // Replaces the link that SetUp has chosen, and must do so before the share is taken away.
        useShare(share);
        takeTheShareAway();
        // The rows share the station's state folder.
        const qsizetype recordsBefore = EntryJournal::read().records.size();
        type(QStringLiteral("guest@example.com"), QString(), QStringLiteral("555 123 4567"));
        window().submitButton()->click();
        waitForSubmit();
        expectTheFolderPageAfterTheTurn();

        // The entry is in the journal, and its package waits; the page tells the operator.
        EntryJournal::Contents journal = EntryJournal::read();
        // Exactly one record more than before: the failed write leaves one "kept" record for the
        // entry.
        ASSERT_EQ(journal.records.size(), recordsBefore + 1);
        EXPECT_EQ(journal.records.last().value(EntryJournal::kEvent),
                  QVariant(EntryJournal::kKept));
        const QVariantMap guest = journal.records.last().value(EntryJournal::kGuest).toMap();
        EXPECT_EQ(guest.value(QStringLiteral("emails")),
                  QVariant(QVariantList{QStringLiteral("guest@example.com")}));
        EXPECT_EQ(guest.value(QStringLiteral("mobile")), QVariant(QStringLiteral("5551234567")));
        EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 1);
        QLabel *notice = window().waitingPackagesLabel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 5000));
        EXPECT_EQ(notice->text(), QStringLiteral("1 package is waiting to be written"));
        answerSheet(QStringLiteral("OK"));

        // A retry while the share is away waits on; it makes no folder either.
        QSignalSpy retried(&controller().packageRetry(), &PackageRetry::retryFinished);
        controller().packageRetry().retryNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !retried.isEmpty(); }, 10000));
        // The second number of the signal is the packages still waiting: the one entry is neither
        // written nor given up.
        EXPECT_EQ(retried.last().at(1).toInt(), 1);
        EXPECT_FALSE(QFileInfo::exists(folder()));

        // The next guest's hand-off retries it; with the share back it lands in the day's folder
        // and the form is back.
        bringTheShareBack();
        // Forgets the retry made while the share was away, so the wait below cannot be met by it.
        retried.clear();
        handOff(QStringLiteral("48"), fPhoto);
        EXPECT_EQ(window().tabView()->currentIndex(), 0);
        // Waits for a retry that wrote one package. The empty check comes first, because last()
        // must not be called on an empty list.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !retried.isEmpty() && retried.last().at(0).toInt() == 1; }, 10000));
        const QString day = getDailyFolderPathForForWebUploadFolder();
        // Filtered by customer 47, whose entry waited, although the retry was started by the
        // hand-off of customer 48.
        const QStringList written = QDir(day).entryList({QStringLiteral("47_*.jpg")}, QDir::Files);
        ASSERT_EQ(written.size(), 1);
        const QString package = QDir(day).filePath(written.first());
        EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
                      .toMap()
                      .value(KVNorvaleInfo)
                      .toMap()
                      .value(QStringLiteral("emails")),
                  QVariant(QVariantList{QStringLiteral("guest@example.com")}));
        journal = EntryJournal::read();
        EXPECT_EQ(journal.records.last().value(EntryJournal::kEvent),
                  QVariant(EntryJournal::kRetried));
        EXPECT_EQ(journal.records.last().value(EntryJournal::kPackage), QVariant(package));
        EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 5000));
        // Searches the raw bytes of the journal and not single fields, so the password is found
        // wherever it might stand.
        EXPECT_FALSE(TestSupport::readFile(EntryJournal::defaultPath()).contains("s3cret-pw-1"));
        TearDown();
    }
}

// A photo that can never make a package is not left waiting for ever: the first submit sets its
// entry aside, the guest's turn ends as always, and the waiting notice stays hidden.
TEST_F(FailedPackageTest, AnEntryWhosePhotoIsRefusedIsSetAsideAtTheSubmitAndNothingWaits)
{
    const QByteArray good = TestSupport::readFile(fPhoto);
    // The first half of a good JPEG: a regular file that can be read, but not as a whole picture.
    const QString refused = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_48.jpg")),
                                                          good.left(good.size() / 2));
    handOff(QStringLiteral("48"), refused);
    waitForIntake(refused);
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();

    ASSERT_FALSE(EntryJournal::read().records.isEmpty());
    EXPECT_EQ(answers().size(), 1);
    EXPECT_FALSE(window().isVisible());
    const QVariantMap record = EntryJournal::read().records.last();
    // "Lost" and not "kept": the entry is not in the waiting queue, but its guest data stays in
    // the journal and it counts as failed.
    EXPECT_EQ(record.value(EntryJournal::kEvent), QVariant(EntryJournal::kLost));
    EXPECT_FALSE(record.value(EntryJournal::kFailedEntry).toString().isEmpty());
    EXPECT_EQ(record.value(EntryJournal::kGuest).toMap().value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("guest@example.com")}));
    const PackageQueue &queue = controller().packageRetry().queue();
    EXPECT_EQ(queue.waitingCount(), 0);
    EXPECT_EQ(queue.failedCount(), 1);
    // Nothing the next hand-off's retry could write, nothing for the notice to count.
    QSignalSpy retried(&controller().packageRetry(), &PackageRetry::retryFinished);
    handOff(QStringLiteral("49"), fPhoto);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !retried.isEmpty(); }, 10000));
    // Nothing is left waiting after the next hand-off's retry, and the single record below shows
    // that the entry was not journalled a second time.
    EXPECT_EQ(retried.last().at(1).toInt(), 0);
    EXPECT_EQ(EntryJournal::read().records.size(), 1);
    EXPECT_TRUE(window().waitingPackagesLabel()->isHidden());
}

TEST_F(FailedPackageTest, SwitchedOffNothingIsJournalledOrKept)
{
    store().setBool(false, sPrefEntryJournal);
    // The bare mount point is the harder case, since a folder could be created in it.
    useShare(Share::MountPoint);
    takeTheShareAway();
    type(QStringLiteral("guest@example.com"), QString(), QVariant());
    window().submitButton()->click();
    waitForSubmit();
    expectTheFolderPageAfterTheTurn();
    // With the journal switched off, the failed entry is left neither on disk nor in the queue nor
    // in memory. For the guest, the turn ends just as it does with the journal on.
    EXPECT_FALSE(QFile::exists(EntryJournal::defaultPath()));
    EXPECT_EQ(controller().packageRetry().queue().waitingCount(), 0);
    EXPECT_EQ(controller().packageRetry().unsavedCount(), 0);
    EXPECT_TRUE(window().waitingPackagesLabel()->isHidden());
}

// The page that says the folder is missing hides the form, and the form must not take the
// guest's keys from behind it: neither typing nor Return, whichever form is on show.
TEST_F(FailedPackageTest, TheFormBehindTheFolderPageTakesNoKeys)
{
    struct Case
    {
        const char *name;
        bool pledge;
        // The two ways to the folder page: the hand-off finds no folder, or the submit finds it
        // gone and another hand-off follows.
        bool goneAtSubmit; // otherwise already gone at the hand-off
    };
    const Case cases[] = {
        {"gone at the hand-off", false, false},
        {"gone at the hand-off, the pledge form", true, false},
        {"gone at the submit", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        useShare(Share::MountPoint);
        if (c.pledge)
            store().setObject(QStringLiteral("pledge"), sPrefStationFormKind);
        takeTheShareAway();
        if (c.goneAtSubmit) {
            type(QStringLiteral("guest@example.com"), QString(), QVariant());
            window().submitButton()->click();
            waitForSubmit();
        }
        handOff(QStringLiteral("48"), fPhoto);
        ASSERT_TRUE(waitForIntake(fPhoto));
        ASSERT_EQ(window().tabView()->currentIndex(), 1);
        // The folder alert is answered; the station window is the guest's again.
        answerSheet(QStringLiteral("OK"));
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        // The alert of the missing folder and an answer from the first submit are dropped, so
        // whatever appears below was caused by the keys.
        clearDiagnostics();
        fCenter.clearPosted();

        // Keys go to the native window and not to a chosen widget, so Qt passes them to whatever
        // has the focus, as with a real keyboard. Aiming them at a field would not show where the
        // focus really is.
        QWindow *screen = window().windowHandle();
        for (const QChar ch : QStringLiteral("guest@example.com"))
            QTest::keyClick(screen, ch.toLatin1());
        QTest::keyClick(screen, Qt::Key_Return);
        waitForSubmit();
        // Looks at both the address and the owner's name, so that text reaching either form is
        // noticed.
        for (const QString &key : {sPrefEmailStringKey, sPrefOwnersNameStringKey})
            EXPECT_EQ(store().stringForKey(key), QString()) << key.toStdString();
        EXPECT_TRUE(answers().isEmpty());
        EXPECT_TRUE(alertsShown().isEmpty());
        EXPECT_TRUE(packages().isEmpty());
        EXPECT_EQ(window().tabView()->currentIndex(), 1);
        // The focus must lie outside page 0. Having no focus widget at all also passes, since a
        // null widget lies inside nothing.
        EXPECT_FALSE(window().tabView()->widget(0)->isAncestorOf(QApplication::focusWidget()));
        TearDown();
    }
}

} // namespace
