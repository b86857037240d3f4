// The delegate with the station window: what launching shows, where the message handlers'
// alerts appear, and the main interface's menu and start-up mode panel.

#include "app/MyAppDelegate.h"
#include "common/AccessibilityChecks.h"
#include "common/StoredPinValues.h"
#include "common/TestSupport.h"
#include "logging/Clock.h"
#include "messaging/InProcessNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/FactoryDefaults.h"
#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "station/StationWindow.h"
#include "windows/PinPrompt.h"
#include "windows/PreferencesWindowController.h"
#include "windows/Sheets.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using namespace QuilMessages;

namespace {

// Fixture that launches a full MyAppDelegate against a settings file in a temporary directory and
// an in-process notification center. Tests then call the delegate's handlers directly, or click
// and type in its widgets, and read the outcome from the window, the settings store and the
// messages kept by fCenter. Fixtures further down derive from it and change the state at launch or
// what happens on quit.
class StationLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests may rely on
        // everything that is asserted here.
        ASSERT_TRUE(fDir.isValid());
        // The counter outlives the single test, so the first launch in the process uses
        // settings-1.plist, the next settings-2.plist, and no file name comes up twice.
        static int run = 0;
        SettingsStore::resetStandardForTesting(
            fDir.filePath(QStringLiteral("settings-%1.plist").arg(++run)));
        FactoryDefaults::setupFactoryDefaults(SettingsStore::standard());
        const QString folder = fDir.filePath(QStringLiteral("ForWeb"));
        // The folder is made on disk whether or not the settings name it: the test that starts
        // without a folder setting later sends this same path as the uploader's reply and needs it
        // to exist.
        ASSERT_TRUE(QDir().mkpath(folder));
        // These settings must be in the store before the delegate launches, since the launch
        // decides from them between the form and the missing-folder page.
        if (fFolderAtLaunch) {
            SettingsStore::standard().setObject(folder, sPrefForWebUploadFolder);
            SettingsStore::standard().setBool(true, sPrefForWebUploadFolderIsValid);
        }
        // The calls follow the order of an application start. After awakeFromNib alone there is
        // still no main window controller, so the two launch calls are what bring up the station
        // window that the next assertion demands.
        fDelegate = std::make_unique<MyAppDelegate>(&fCenter);
        fDelegate->awakeFromNib();
        fDelegate->applicationWillFinishLaunching();
        fDelegate->applicationDidFinishLaunching();
        ASSERT_NE(fDelegate->mainWindowController(), nullptr);
    }
    void TearDown() override
    {
        // The delegate goes first, then whatever windows are left, and the standard settings are
        // reset last, so this test's store stays in place while the objects are being destroyed.
        fDelegate.reset();
        // A window in this list may be the parent of another one in it. Deleting at once could
        // leave a dangling pointer for a later round of the loop; deleteLater puts the deletion
        // off until the list has been walked.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->deleteLater();
        // No event loop runs between tests, so the deferred deletions are delivered by hand here.
        // Without this the windows of one test would still exist in the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore::resetStandardForTesting();
    }

    // Dereferences without a check; SetUp has asserted that the controller exists.
    StationWindow &window() { return *fDelegate->mainWindowController()->window(); }
    // Returns the first message box under the station window that is visible, or nullptr. Boxes
    // that exist but are hidden, such as an alert waiting behind another, are passed over.
    QMessageBox *visibleSheet()
    {
        for (QMessageBox *box : window().findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }

    // Whether the for-web-upload folder is set and valid when the station starts.
    bool fFolderAtLaunch = true;
    QTemporaryDir fDir;
    // Declared before fDelegate, which is given its address, so the center is destroyed after the
    // delegate.
    InProcessNotificationCenter fCenter;
    std::unique_ptr<MyAppDelegate> fDelegate;
};

} // namespace

TEST_F(StationLaunchTest, LaunchShowsTheStationWindowActiveWithTheFocusInTheEmailField)
{
    EXPECT_TRUE(window().isVisible());
    // Activation and focus arrive through the event loop, so they are polled for up to five
    // seconds, while visibility is already settled when SetUp returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
    EXPECT_EQ(fDelegate->stationUi(), &fDelegate->mainWindowController()->ui());
}

TEST_F(StationLaunchTest, TheMessageHandlersAlertsAreSheetsOnTheStationWindow)
{
    DiagnosticCapture capture;
    // The path named in the reply is never created, which drives the handler into its error alert.
    // The message has no context, so it does not pass for the answer to a button's request.
    fDelegate->handleUploaderDistNotification(
        kUploaderNotification,
        {{kSenderApp, kUploaderApp}, {kValue, fDir.filePath(QStringLiteral("nowhere"))}});
    QMessageBox *sheet = nullptr;
    for (QMessageBox *box : window().findChildren<QMessageBox *>()) {
        if (box->isVisible())
            sheet = box;
    }
    ASSERT_NE(sheet, nullptr);
    // A card inside the station window, not a window of its own.
    EXPECT_FALSE(sheet->isWindow());
    EXPECT_EQ(sheet->window(), &window());
    // Sheets must agree with the widget tree: the box that is visible is also the one it reports
    // as current for this window.
    EXPECT_EQ(Sheets::current(&window()), sheet);
    EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
    EXPECT_TRUE(sheet->text().startsWith(QStringLiteral("Returned Path:\n[")));
    EXPECT_EQ(sheet->informativeText(),
              QStringLiteral("Please Setup Prefs Correctly In Uploader.app!"));
    // The doubled backslashes expect a literal backslash and n in the log: the alert's line breaks
    // are escaped, so one alert stays on one log line, with a bar between its text and its
    // informative text.
    EXPECT_TRUE(capture.contains(
        QStringLiteral(
            "Alert shown: Returned Path:\\n[%1]\\ndoes NOT Exist!!!\\n | Please Setup Prefs "
            "Correctly In Uploader.app!")
            .arg(fDir.filePath(QStringLiteral("nowhere")))));
}

TEST_F(StationLaunchTest, AHandOffEnablesTheFormAndBringsTheHiddenStationBack)
{
    // With no delay before activation, the waits below need to cover just the event loop and the
    // window system.
    SettingsStore::standard().setDouble(0.0, sPrefDelayBeforeActivateinSeconds);
    window().hide();
    // The form is closed to input until a hand-off arrives; this makes sure that the enabled
    // button checked below is the hand-off's doing.
    EXPECT_FALSE(window().submitButton()->isEnabled());
    fDelegate->handleDistNotification(
        kEmailerNotification,
        {{kSenderApp, kCaptureApp}, {kCustomerIdNumber, QStringLiteral("47_01")}});
    EXPECT_TRUE(window().submitButton()->isEnabled());
    EXPECT_TRUE(window().mobileField()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isVisible(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
}

// The end of a guest's turn clears the form, the hand-off's settings with it: a hand-off that
// comes while the submit's package is written is handled after that, for the next guest.
TEST_F(StationLaunchTest, AHandOffDuringASubmitsWriteWaitsForTheEndOfTheTurn)
{
    SettingsStore &store = SettingsStore::standard();
    // No activation delay and no confirmation of the address, so that one stored address and one
    // click are enough to submit.
    store.setDouble(0.0, sPrefDelayBeforeActivateinSeconds);
    store.setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
    store.setBool(false, sPrefMustConfirmEmail);
    NorvaleWindowController &controller = *fDelegate->mainWindowController();
    // The promise holds the submit's write open until the test releases it. A shared_future can be
    // copied into the hook, which a plain future cannot. If the test returns early, destroying the
    // promise also makes the future ready, so the wait ends.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the hook sets it while the test thread polls it from qWaitFor.
    std::atomic<bool> writing = false;
    controller.setSubmitWriteHookForTesting([released, &writing] {
        writing = true;
        // The limit keeps a test that never releases the write from blocking it for ever.
        released.wait_for(std::chrono::seconds(20));
    });
    fDelegate->handleDistNotification(
        kEmailerNotification,
        {{kSenderApp, kCaptureApp}, {kCustomerIdNumber, QStringLiteral("47_01")}});
    store.setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
    window().submitButton()->click();
    // The second hand-off must fall inside the write, so the test goes on only once the hook
    // reports that it has been entered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing.load(); }, 10000));

    fDelegate->handleDistNotification(
        kEmailerNotification,
        {{kSenderApp, kCaptureApp}, {kCustomerIdNumber, QStringLiteral("48_01")}});
    // The stored id is the part before the underscore: 47_01 gave 47. That it is still 47 after
    // the hand-off of 48_01 shows that the new one has not been applied yet.
    EXPECT_EQ(store.stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));

    release.set_value();
    // Waits for the whole turn to end, clearing included; checking right after the release could
    // still see the first guest's state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.submitInProgress(); }, 20000));
    // The first guest's answer went out; the next guest's hand-off is on show.
    qsizetype answers = 0;
    // Counts by name over everything posted since the launch, so messages of other kinds do not
    // disturb the result.
    for (const InProcessNotificationCenter::Posted &posted : fCenter.posted())
        answers += posted.name == kAnswerNotification ? 1 : 0;
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(store.stringForKey(sPrefCustomerIdKey), QStringLiteral("48"));
    // The id is kept twice, under its own key and inside the hand-off's dictionary. Both must
    // belong to the new guest, or the clearing of the old turn has run over part of the new
    // hand-off.
    EXPECT_EQ(store.dictionaryForKey(sPrefInfoFromQuilKey).value(sPrefCustomerIdKey),
              QVariant(QStringLiteral("48")));
    EXPECT_TRUE(window().submitButton()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isVisible(); }, 5000));
}

// The menu bar is never on show, so the window must carry the menu's actions itself for their
// shortcuts to fire. The test checks that they are there and then presses one.
TEST_F(StationLaunchTest, TheMenusShortcutsWorkInTheKioskWindow)
{
    QStringList shortcuts;
    for (const QAction *action : window().actions())
        shortcuts.append(action->shortcut().toString());
    EXPECT_TRUE(shortcuts.contains(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(shortcuts.contains(QStringLiteral("Ctrl+,")));
    // Qt matches a window's shortcuts while that window is active, so the key press has to wait
    // for activation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
    QTest::keyClick(window().emailField(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(fDelegate->preferencesWindowController(), nullptr);
    EXPECT_TRUE(fDelegate->preferencesWindowController()->window()->isVisible());
}

TEST_F(StationLaunchTest, ThePreferencesAreOneSheetOnTheStationWindowReusedAtEachOpening)
{
    // The controller is made at the first opening. From then on the same pointer must come back,
    // which the loop checks against the one it got in its first round.
    EXPECT_EQ(fDelegate->preferencesWindowController(), nullptr) << "made before first use";
    PreferencesWindowController *first = nullptr;
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        fDelegate->ibOpenPreferences(nullptr);
        PreferencesWindowController *controller = fDelegate->preferencesWindowController();
        ASSERT_NE(controller, nullptr);
        if (!first)
            first = controller;
        EXPECT_EQ(controller, first);
        QDialog *sheet = controller->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 5000));
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->window(), &window());
        EXPECT_EQ(Sheets::current(&window()), sheet);
        EXPECT_TRUE(sheet->isVisible());
        // Asking again while it is open opens no second sheet.
        fDelegate->ibOpenPreferences(nullptr);
        // Searches by object name among all the dialogs under the window, so a second sheet would
        // be counted even if it were hidden.
        EXPECT_EQ(window().findChildren<QDialog *>(QStringLiteral("PreferencesWindow")).size(), 1);

        // A new spy in each round, so that the count of one below is for this closing and not the
        // sum of several.
        QSignalSpy finished(sheet, &QDialog::finished);
        DiagnosticCapture capture;
        sheet->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        ASSERT_EQ(finished.size(), 1);
        // The Close button ends the dialog with code 1, and the same 1 closes the log line of
        // didEndSheet, which shows that the code is passed on to the delegate.
        EXPECT_EQ(finished.first().first().toInt(), 1);
        EXPECT_TRUE(capture.contains(
            QStringLiteral("Inside MyAppDelegate => didEndSheet:returnCode:contextInfo: 1")));
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(window().isVisible());
    }
}

// didEndSheet is called directly with both kinds of context. It hides the sheet either way, but
// shows the station again just when the context is null.
TEST_F(StationLaunchTest, TheSheetsEndBringsTheStationBackOnlyWithoutAContext)
{
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    sheet->hide();
    struct Case
    {
        const char *name;
        QWidget *context;
        bool stationShown;
    };
    const Case cases[] = {
        {"the station window as context", &window(), false},
        {"no context", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the station hidden and the sheet shown, so neither result can be
        // left over from the case before.
        window().hide();
        sheet->show();
        fDelegate->didEndSheet(sheet, 1, c.context);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(window().isVisible(), c.stationShown);
    }
    // The last case has shown the station again; becoming active follows through the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
}

TEST_F(StationLaunchTest, SyncFromUploaderInThePreferencesAsksTheUploaderAsAButton)
{
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    auto *sync = sheet->findChild<QPushButton *>(QStringLiteral("syncFromUploaderButton"));
    ASSERT_NE(sync, nullptr);
    // Drops whatever was posted before, so that the single message expected below is the one from
    // this click.
    fCenter.clearPosted();
    sync->click();
    ASSERT_EQ(fCenter.posted().size(), 1);
    EXPECT_EQ(fCenter.posted().first().name, kEmailerNotification);
    EXPECT_EQ(fCenter.posted().first().userInfo, folderPathRequest(kButtonClassName));
    // Spells the class name out instead of using the constant, so a change to the constant's
    // value, which is part of the message, would be noticed.
    EXPECT_EQ(fCenter.posted().first().userInfo.value(kSenderClass), QStringLiteral("NSButton"));
}

// The pledge form's staff buttons in the preferences do what the form's own do: each asks on the
// station window, over the preferences, and acts on its action button.
TEST_F(StationLaunchTest, ThePledgeButtonsOfThePreferencesAskOverThemAsTheFormsDo)
{
    SettingsStore &store = SettingsStore::standard();
    // Seeds the two settings so that neither action is already fulfilled: the format text differs
    // from the factory one, and the previous owner's name sits in the saved info, not yet under
    // its own key.
    store.setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}},
                    sPrefPreviousBrindleInfo);
    store.setObject(QStringLiteral("Mine: %@"), sPrefBrindleFormatStringKey);
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    struct Case
    {
        const char *button;
        QString question, action;
        std::function<bool()> done;
    };
    // Read from the factory defaults and not written out here, so the test follows them if they
    // change.
    const QString factory = FactoryDefaults::load().value(sPrefBrindleFormatStringKey).toString();
    const Case cases[] = {
        {"resetBrindleTextButton", QStringLiteral("Reset to Factory Default?"),
         QStringLiteral("Reset"),
         [&] { return store.stringForKey(sPrefBrindleFormatStringKey) == factory; }},
        {"loadPreviousBrindleInfoButton", QStringLiteral("Load Previous Info?"),
         QStringLiteral("Load Previous Info"),
         [&] {
             return store.stringForKey(sPrefOwnersNameStringKey) == QStringLiteral("Previous");
         }},
    };
    // For each button: click it, find its question as the current sheet, check that nothing has
    // changed yet, press the button with the action's label, then check the effect and that the
    // preferences are the current sheet again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        auto *button = sheet->findChild<QPushButton *>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->isHidden());
        button->click();
        auto *question = qobject_cast<QMessageBox *>(Sheets::current(&window()));
        ASSERT_NE(question, nullptr) << "no question over the preferences";
        EXPECT_EQ(question->text(), c.question);
        // The click on the staff button may only ask. The setting must stay as it was until the
        // question is answered.
        EXPECT_FALSE(c.done());
        for (QAbstractButton *b : question->buttons()) {
            if (b->text() == c.action)
                b->click();
        }
        EXPECT_TRUE(c.done());
        EXPECT_EQ(Sheets::current(&window()), sheet) << "the preferences are back on show";
    }
}

TEST_F(StationLaunchTest, TheStartUpModePanelStoresTheChoiceAndClosesWithItsCode)
{
    QDialog *panel = fDelegate->selectStartupWindow();
    QButtonGroup *matrix = fDelegate->selectionMatrix();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(panel->objectName(), QStringLiteral("_selectStartupWindow"));
    ASSERT_NE(matrix->button(0), nullptr);
    ASSERT_NE(matrix->button(1), nullptr);
    panel->open();
    // Choosing 1 first makes the following click on 0 a real change, so both values are seen being
    // written.
    for (int id : {1, 0}) {
        SCOPED_TRACE(id);
        matrix->button(id)->click();
        EXPECT_EQ(SettingsStore::standard().objectForKey(sPrefStartupMode),
                  QVariant(qlonglong(id)));
    }
    QSignalSpy finished(panel, &QDialog::finished);
    panel->findChild<QAbstractButton *>(QStringLiteral("startupCloseButton"))->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), MyAppDelegate::kCloseSheetReturn);
    // The constant and its number are both checked: the first ties the closing to the constant,
    // the second keeps its value from drifting.
    EXPECT_EQ(MyAppDelegate::kCloseSheetReturn, -1002);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(StationLaunchTest, TheStartUpPanelAndTheMenuActionsAreNamedForScreenReaders)
{
    QDialog *panel = fDelegate->selectStartupWindow();
    ASSERT_NE(panel, nullptr);
    panel->show();
    // The exact count also keeps the next check honest, since a panel without reachable controls
    // would have no unnamed ones either.
    EXPECT_EQ(AccessibilityChecks::reachableControls(panel).size(), 3);
    EXPECT_EQ(AccessibilityChecks::unnamedControls(panel), QStringList());
    panel->hide();
    // The menu bar is never shown; its actions are what a screen reader lists as shortcuts.
    const QList<QAction *> actions = fDelegate->mainMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    for (const QAction *action : actions) {
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_FALSE(action->text().isEmpty());
        EXPECT_FALSE(action->shortcut().isEmpty());
        EXPECT_FALSE(action->statusTip().isEmpty());
        EXPECT_FALSE(action->whatsThis().isEmpty());
    }
}

// The preferences sheet in the station window takes the keyboard as a dialog window does: its
// mnemonics reach its controls, Return presses Close and Escape closes it.
TEST_F(StationLaunchTest, ThePreferencesSheetTakesTheKeyboard)
{
    // The same sheet is opened twice and closed once by each key, so the second round also shows
    // that it still takes the keyboard after being reused.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        fDelegate->ibOpenPreferences(nullptr);
        QDialog *sheet = fDelegate->preferencesWindowController()->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 5000));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // Keys below are sent to the application's focus widget, so it must lie inside the sheet;
        // otherwise they would test the station form behind it.
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
        // Alt+O toggles the opt-in setting. Comparing with the value read beforehand works from
        // either state, which matters because the second round starts from what the first one
        // left.
        const bool optIn = SettingsStore::standard().boolForKey(sPrefShowOptInCheckbox);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return SettingsStore::standard().boolForKey(sPrefShowOptInCheckbox) != optIn; },
            5000));
        QSignalSpy finished(sheet, &QDialog::finished);
        QTest::keyClick(QApplication::focusWidget(), key);
        ASSERT_EQ(finished.size(), 1);
        // Return goes through the Close button and gives 1, while Escape rejects the dialog, for
        // which QDialog's code is 0.
        EXPECT_EQ(finished.first().first().toInt(), key == Qt::Key_Return ? 1 : 0);
        EXPECT_FALSE(sheet->isVisible());
        // Lets events left over from the closing run before the sheet is opened again.
        QTest::qWait(0);
    }
}

TEST_F(StationLaunchTest, TheUploadersAnswerToSyncIsConfirmedOverThePreferencesAndShowsThere)
{
    const QString uploaders = fDir.filePath(QStringLiteral("UploadersFolder"));
    ASSERT_TRUE(QDir().mkpath(uploaders));
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    sheet->findChild<QPushButton *>(QStringLiteral("syncFromUploaderButton"))->click();
    ASSERT_FALSE(fCenter.posted().isEmpty());
    // The request just posted is kept so that the reply can carry it back.
    const QVariantMap request = fCenter.posted().last().userInfo;

    // The context holds the request with its button as sender. That makes the handler ask the
    // operator before it stores the folder, whereas a reply without a sender is stored at once.
    fDelegate->handleUploaderDistNotification(
        kUploaderNotification,
        {{kSenderApp, kUploaderApp}, {kValue, uploaders}, {kContext, request}});
    QMessageBox *confirm = nullptr;
    // Looks through the station window's boxes, as the confirmation is a card there and not a
    // window of its own.
    for (QMessageBox *box : window().findChildren<QMessageBox *>())
        if (box->isVisible())
            confirm = box;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("GOT Response From Quil-DuriZoruvodu..."));
    // The operator can answer it while the preferences are open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isActiveWindow(); }, 5000));
    // The button is found by its label, since the answer depends on which one the operator
    // presses.
    QPushButton *accept = nullptr;
    for (QAbstractButton *b : confirm->buttons())
        if (b->text() == QStringLiteral("Accept"))
            accept = qobject_cast<QPushButton *>(b);
    ASSERT_NE(accept, nullptr);
    accept->click();
    EXPECT_EQ(SettingsStore::standard().stringForKey(sPrefForWebUploadFolder), uploaders);
    // The open preferences must show the accepted folder too, without being closed and opened
    // again.
    EXPECT_EQ(sheet->findChild<QLineEdit *>(QStringLiteral("forWebFolderField"))->text(),
              uploaders);
    EXPECT_TRUE(sheet->isVisible());
}

namespace {

// A first start: no for-web-upload folder yet, so the missing-folder alert and page are up.
class StationLaunchWithoutFolderTest : public StationLaunchTest
{
protected:
    // The constructor runs before SetUp, which reads the flag, so the launch already happens
    // without the folder settings.
    StationLaunchWithoutFolderTest() { fFolderAtLaunch = false; }
};

} // namespace

// The start-up sync answers a few seconds after the start: the alert about the missing folder
// no longer holds then, and goes with the page; a reply that makes nothing valid leaves both.
TEST_F(StationLaunchWithoutFolderTest, AFolderReplyThatMakesTheFolderValidBringsTheFormBack)
{
    struct Case
    {
        const char *name;
        QString value;
        bool valid;
    };
    // The order matters: the failed reply comes first and queues its error alert behind the
    // missing-folder one, and the valid reply then has that alert to uncover.
    const Case cases[] = {
        {"a folder that does not exist", fDir.filePath(QStringLiteral("nowhere")), false},
        {"the uploader's folder", fDir.filePath(QStringLiteral("ForWeb")), true},
    };
    QTabWidget *tabs = window().tabView();
    // Tab 1 is the missing-folder page and tab 0 the form, to which the second case has to return.
    ASSERT_EQ(tabs->currentIndex(), 1);
    ASSERT_NE(visibleSheet(), nullptr);
    ASSERT_EQ(visibleSheet()->text(), QStringLiteral("ALERT - Missing Required Folder(s)."));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture capture;
        // The start-up request carries no sender, so its reply is stored at once.
        fDelegate->handleUploaderDistNotification(kUploaderNotification,
                                                  {{kSenderApp, kUploaderApp},
                                                   {kValue, c.value},
                                                   {kReplyToAction, kGetFolderPathAction}});
        if (!c.valid) {
            // Gives a wrongly triggered page change the chance to happen before the test checks
            // that there was none.
            QCoreApplication::processEvents();
            EXPECT_EQ(tabs->currentIndex(), 1);
            ASSERT_NE(visibleSheet(), nullptr);
            EXPECT_EQ(visibleSheet()->text(),
                      QStringLiteral("ALERT - Missing Required Folder(s)."));
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == 0; }, 5000));
        EXPECT_TRUE(capture.contains(
            QStringLiteral("Alert withdrawn: ALERT - Missing Required Folder(s).")));
        // The error alert of the first reply waited behind it, and is what shows now.
        ASSERT_NE(visibleSheet(), nullptr);
        EXPECT_TRUE(visibleSheet()->text().startsWith(QStringLiteral("Returned Path:")));
        // The uncovered alert has to be answered before the email field can get the focus.
        visibleSheet()->defaultButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleSheet() == nullptr; }, 5000));
        EXPECT_TRUE(window().emailField()->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
    }
}

// Uses no fixture, because the launch calls would create the station window. Without one to sit
// in, the preferences must open as a parentless, application-modal dialog.
TEST(PreferencesWithoutStationWindow, OpenAsAModalWindowOfTheirOwnWithTheTabViewPlaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetStandardForTesting(dir.filePath(QStringLiteral("settings.plist")));
    InProcessNotificationCenter center;
    {
        MyAppDelegate delegate(&center);
        delegate.awakeFromNib();
        ASSERT_EQ(delegate.mainWindowController(), nullptr);
        delegate.ibOpenPreferences(nullptr);
        ASSERT_NE(delegate.preferencesWindowController(), nullptr);
        QDialog *sheet = delegate.preferencesWindowController()->window();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->parentWidget(), nullptr);
        EXPECT_EQ(sheet->windowModality(), Qt::ApplicationModal);
        const QWidget *tabs = delegate.preferencesWindowController()->tabView();
        // Converts the tab view's place in the dialog to one measured from the outer frame, by
        // adding the frame's offset. With a title bar 12 pixels high, a tab view at y 8 gives the
        // expected 20; without a frame it has to be at y 20 itself.
        const QPoint inFrame = tabs->geometry().topLeft() +
                               (sheet->geometry().topLeft() - sheet->frameGeometry().topLeft());
        EXPECT_EQ(inFrame.y(), 20);
        DiagnosticCapture capture;
        sheet->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(capture.contains(
            QStringLiteral("Inside MyAppDelegate => didEndSheet:returnCode:contextInfo: 1")));
    }
    SettingsStore::resetStandardForTesting();
}

namespace {

// Besides being the PIN that setPin stores, this is the text searched for in the captured log, so
// the wrong PINs used by the tests must differ from it.
const QString kPin = QStringLiteral("2468");

// The station with an operator PIN (cheap to hash) and a quit that is only counted.
class OperatorPinTest : public StationLaunchTest
{
protected:
    void SetUp() override
    {
        StationLaunchTest::SetUp();
        // Replaces the real termination, which would end the test program, by a counter that the
        // ways out can read and reset.
        fDelegate->setTerminateForTesting([this] { ++fTerminated; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
    }
    void TearDown() override
    {
        // An empty source ends the fixed clock a test may have set, so it does not reach the tests
        // that follow.
        Clock::setSourceForTesting({});
        StationLaunchTest::TearDown();
    }
    void setPin() { ASSERT_TRUE(OperatorPinGuard(SettingsStore::standard()).setPin(kPin, 1000)); }

    // The window manager's close, as the window system delivers it.
    void closeFromTheWindowManager()
    {
        QCloseEvent close;
        // The event is marked as coming from the window system and handed to notify, because
        // sendEvent would clear that mark. It goes to the QWindow, where a platform close arrives,
        // and not straight to the widget.
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::instance()->notify(window().windowHandle(), &close);
    }
    bool preferencesShown() const
    {
        // The controller is null until the preferences are first opened, which counts as not
        // shown.
        return fDelegate->preferencesWindowController() &&
               fDelegate->preferencesWindowController()->window()->isVisible();
    }
    // Gives nullptr both when there is no prompt and when one exists but is no longer visible, so
    // a test can treat either as closed.
    static PinPrompt *prompt()
    {
        PinPrompt *p = OperatorGate::openPrompt();
        return p && p->isVisible() ? p : nullptr;
    }
    // Returns void because the ASSERT inside requires it; the missing key's name is added to the
    // failure message.
    static void press(PinPrompt *p, const QString &name)
    {
        auto *key = p->findChild<QPushButton *>(name);
        ASSERT_NE(key, nullptr) << name.toStdString();
        key->click();
    }
    // Key names end in their digit, so 2468 presses pinKey2, pinKey4, pinKey6 and pinKey8, and
    // then the Enter key that submits them.
    static void enterOnPad(PinPrompt *p, const QString &pin)
    {
        for (const QChar digit : pin)
            press(p, QStringLiteral("pinKey") + digit);
        press(p, QStringLiteral("pinEnterKey"));
    }

    // One way of leaving the guest's form: ask triggers it, done tells whether it took effect, and
    // undo restores the station so that the next way, or another attempt, starts from the same
    // state.
    struct Way
    {
        const char *name;
        std::function<void()> ask;
        std::function<bool()> done;
        std::function<void()> undo;
    };
    // The functions capture the fixture, so they are valid for the running test. Both quits share
    // one check and one reset; opening the preferences is undone by ending the dialog with the
    // code its Close button gives.
    std::vector<Way> ways()
    {
        const auto quit = [this] { return fTerminated > 0; };
        const auto noQuit = [this] { fTerminated = 0; };
        return {
            {"Ctrl+Q",
             [this] { QTest::keyClick(window().emailField(), Qt::Key_Q, Qt::ControlModifier); },
             quit, noQuit},
            {"the menu's Quit",
             [this] { fDelegate->mainMenu()->findChild<QAction *>("actionQuit")->trigger(); }, quit,
             noQuit},
            {"Ctrl+,",
             [this] { QTest::keyClick(window().emailField(), Qt::Key_Comma, Qt::ControlModifier); },
             [this] { return preferencesShown(); },
             [this] { fDelegate->preferencesWindowController()->window()->done(1); }},
            {"the window manager's close", [this] { closeFromTheWindowManager(); },
             [this] { return !window().isVisible(); },
             [this] {
                 window().show();
                 // Showing the window again is not enough, as the next way may need an active
                 // window for its shortcut.
                 window().activateWindow();
             }},
        };
    }

    int fTerminated = 0;
};

} // namespace

TEST_F(OperatorPinTest, WithoutAPinEveryWayOutActsAtOnce)
{
    for (const Way &way : ways()) {
        SCOPED_TRACE(way.name);
        // The undo of the previous way may have hidden or covered the station, so each round waits
        // until it is active again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
        way.ask();
        EXPECT_TRUE(way.done());
        EXPECT_EQ(prompt(), nullptr);
        way.undo();
    }
}

// Each way is tried twice: first with a wrong PIN followed by Cancel, after which nothing may have
// happened, then with the right PIN typed on the keyboard.
TEST_F(OperatorPinTest, WithAPinEveryWayOutWaitsForTheRightPin)
{
    setPin();
    // Captures over all the ways, so that the search for the PIN at the end covers every prompt
    // opened in this test.
    DiagnosticCapture capture;
    for (const Way &way : ways()) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
        way.ask();
        PinPrompt *p = prompt();
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->isWindow());
        EXPECT_EQ(p->window(), &window());
        EXPECT_EQ(Sheets::current(&window()), p);
        EXPECT_EQ(p->field()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(way.done());

        enterOnPad(p, QStringLiteral("1357"));
        // A wrong PIN keeps the same prompt open with its field emptied, ready for another
        // attempt.
        EXPECT_EQ(prompt(), p);
        EXPECT_TRUE(p->messageLabel()->text().startsWith(QStringLiteral("Wrong PIN.")));
        EXPECT_TRUE(p->field()->text().isEmpty());
        EXPECT_FALSE(way.done());

        press(p, QStringLiteral("pinCancelButton"));
        EXPECT_EQ(prompt(), nullptr);
        EXPECT_FALSE(way.done());
        EXPECT_TRUE(window().isVisible());

        way.ask();
        p = prompt();
        ASSERT_NE(p, nullptr);
        // The keyboard's digits and Backspace work as the pad does.
        QTest::keyClicks(p->field(), QStringLiteral("24689"));
        // The typed 24689 loses its last digit and becomes 2468, the PIN that was set; Return then
        // submits it.
        QTest::keyClick(p->field(), Qt::Key_Backspace);
        QTest::keyClick(p->field(), Qt::Key_Return);
        EXPECT_EQ(prompt(), nullptr);
        EXPECT_TRUE(way.done());
        way.undo();
    }
    // No log line may contain the PIN, neither from the pad nor from the keyboard.
    for (const QString &line : capture.lines())
        EXPECT_FALSE(line.contains(kPin)) << line.toStdString();
}

// Runs each stored value through all the ways out. A value expected as NoPin acts at once; any
// other must bring up the prompt, which then either accepts the PIN belonging to the hash or
// refuses it as wrong.
TEST_F(OperatorPinTest, EveryWayOutAgreesThatOnlyAnAbsentPinIsNoPin)
{
    using StoredPinValues::Expect;
    SettingsStore &store = SettingsStore::standard();
    for (const StoredPinValues::Case &c : StoredPinValues::cases()) {
        SCOPED_TRACE(c.name);
        // An invalid variant stands for a missing setting, so the key is removed instead of being
        // written with an empty value.
        if (c.stored.isValid())
            store.setObject(c.stored, sPrefOperatorPinHash);
        else
            store.removeObjectForKey(sPrefOperatorPinHash);
        for (const Way &way : ways()) {
            SCOPED_TRACE(way.name);
            // Failures are kept in the store across prompts. Without this reset the refused cases
            // would add up to the lock, and its message would replace the expected wrong-PIN one.
            store.removeObjectForKey(sPrefOperatorPinFailures);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
            way.ask();
            PinPrompt *p = prompt();
            if (c.expect == Expect::NoPin) {
                EXPECT_EQ(p, nullptr);
                EXPECT_TRUE(way.done());
                way.undo();
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_FALSE(way.done());
            enterOnPad(p, StoredPinValues::kPinOfTheHash);
            if (c.expect == Expect::Opens) {
                EXPECT_EQ(prompt(), nullptr);
                EXPECT_TRUE(way.done());
                way.undo();
                continue;
            }
            // What is left are values that count as a PIN but match nothing: the prompt stays, and
            // cancelling it leaves the station as it was.
            EXPECT_EQ(prompt(), p);
            EXPECT_TRUE(p->messageLabel()->text().startsWith(QStringLiteral("Wrong PIN.")));
            press(p, QStringLiteral("pinCancelButton"));
            EXPECT_EQ(prompt(), nullptr);
            EXPECT_FALSE(way.done());
            EXPECT_TRUE(window().isVisible());
        }
    }
}

TEST_F(OperatorPinTest, FiveWrongPinsLockThePromptForAMinuteAcrossPrompts)
{
    setPin();
    // The station's clock for every thread until TearDown, so it outlives this body.
    const auto now = std::make_shared<std::atomic<qint64>>(
        QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    // The time stands still unless the test moves it, so the seconds in the messages are exact.
    // The lambda shares ownership of the value, which therefore lives as long as the clock source
    // does.
    Clock::setSourceForTesting([now] { return QDateTime::fromMSecsSinceEpoch(*now, Qt::UTC); });
    fDelegate->requestQuit();
    PinPrompt *p = prompt();
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < OperatorPinGuard::kMaxFailures; ++i)
        enterOnPad(p, QStringLiteral("0000"));
    EXPECT_EQ(p->messageLabel()->text(), QStringLiteral("Too many wrong PINs. Try again in 60 s."));
    EXPECT_FALSE(p->field()->isEnabled());
    // One digit key stands for the pad, which has to be disabled along with the field.
    EXPECT_FALSE(p->findChild<QPushButton *>(QStringLiteral("pinKey2"))->isEnabled());
    // Even the right PIN is not taken while the prompt is locked.
    p->field()->setText(kPin);
    // Calls enter directly, since the disabled keys cannot be clicked. The refusal must therefore
    // come from the check itself and not just from the disabled controls.
    p->enter();
    EXPECT_EQ(fTerminated, 0);

    // A new prompt is locked as well.
    press(p, QStringLiteral("pinCancelButton"));
    *now += 20 * 1000;
    fDelegate->requestQuit();
    p = prompt();
    ASSERT_NE(p, nullptr);
    // The lock counts from the failures and not from the opening of the prompt: 60 s less the 20 s
    // that passed leaves 40.
    EXPECT_EQ(p->messageLabel()->text(), QStringLiteral("Too many wrong PINs. Try again in 40 s."));
    EXPECT_FALSE(p->field()->isEnabled());

    *now += 40 * 1000;
    // Now 20 + 40 = 60 s have passed and the lock ends exactly there. The clock was moved by hand,
    // so the prompt is told to look at it again.
    p->refreshLock();
    EXPECT_TRUE(p->field()->isEnabled());
    EXPECT_EQ(p->messageLabel()->text(),
              QStringLiteral("Enter the operator PIN to quit the station."));
    enterOnPad(p, kPin);
    // Exactly one quit in the whole test: the right PIN entered during the lock was not kept for
    // later.
    EXPECT_EQ(fTerminated, 1);
}
