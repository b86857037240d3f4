// The delegate with the station window: what launching shows, where the message handlers'
// alerts appear, and the main interface's menu and start-up mode panel.

#include "app/MyAppDelegate.h"
#include "common/AccessibilityChecks.h"
#include "common/TestSupport.h"
#include "messaging/InProcessNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "station/StationWindow.h"
#include "windows/PreferencesWindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace QuilMessages;

namespace {

class StationLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        static int run = 0;
        SettingsStore::resetStandardForTesting(
            fDir.filePath(QStringLiteral("settings-%1.plist").arg(++run)));
        FactoryDefaults::setupFactoryDefaults(SettingsStore::standard());
        const QString folder = fDir.filePath(QStringLiteral("ForWeb"));
        ASSERT_TRUE(QDir().mkpath(folder));
        SettingsStore::standard().setObject(folder, sPrefForWebUploadFolder);
        SettingsStore::standard().setBool(true, sPrefForWebUploadFolderIsValid);
        fDelegate = std::make_unique<MyAppDelegate>(&fCenter);
        fDelegate->awakeFromNib();
        fDelegate->applicationWillFinishLaunching();
        fDelegate->applicationDidFinishLaunching();
        ASSERT_NE(fDelegate->mainWindowController(), nullptr);
    }
    void TearDown() override
    {
        fDelegate.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore::resetStandardForTesting();
    }

    StationWindow &window() { return *fDelegate->mainWindowController()->window(); }

    QTemporaryDir fDir;
    InProcessNotificationCenter fCenter;
    std::unique_ptr<MyAppDelegate> fDelegate;
};

} // namespace

TEST_F(StationLaunchTest, LaunchShowsTheStationWindowActiveWithTheFocusInTheEmailField)
{
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
    EXPECT_EQ(fDelegate->stationUi(), &fDelegate->mainWindowController()->ui());
}

TEST_F(StationLaunchTest, TheMessageHandlersAlertsAreSheetsOnTheStationWindow)
{
    DiagnosticCapture capture;
    fDelegate->handleUploaderDistNotification(
        kUploaderNotification,
        {{kSenderApp, kUploaderApp}, {kValue, fDir.filePath(QStringLiteral("nowhere"))}});
    QMessageBox *sheet = nullptr;
    for (QMessageBox *box : window().findChildren<QMessageBox *>()) {
        if (box->isVisible())
            sheet = box;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
    EXPECT_TRUE(sheet->text().startsWith(QStringLiteral("Returned Path:\n[")));
    EXPECT_EQ(sheet->informativeText(),
              QStringLiteral("Please Setup Prefs Correctly In Uploader.app!"));
    EXPECT_TRUE(capture.contains(
        QStringLiteral(
            "Alert shown: Returned Path:\\n[%1]\\ndoes NOT Exist!!!\\n | Please Setup Prefs "
            "Correctly In Uploader.app!")
            .arg(fDir.filePath(QStringLiteral("nowhere")))));
}

TEST_F(StationLaunchTest, AHandOffEnablesTheFormAndBringsTheHiddenStationBack)
{
    SettingsStore::standard().setDouble(0.0, sPrefDelayBeforeActivateinSeconds);
    window().hide();
    EXPECT_FALSE(window().submitButton()->isEnabled());
    fDelegate->handleDistNotification(
        kEmailerNotification,
        {{kSenderApp, kCaptureApp}, {kCustomerIdNumber, QStringLiteral("47_01")}});
    EXPECT_TRUE(window().submitButton()->isEnabled());
    EXPECT_TRUE(window().mobileField()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isVisible(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
}

TEST_F(StationLaunchTest, TheMenusShortcutsWorkInTheKioskWindow)
{
    QStringList shortcuts;
    for (const QAction *action : window().actions())
        shortcuts.append(action->shortcut().toString());
    EXPECT_TRUE(shortcuts.contains(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(shortcuts.contains(QStringLiteral("Ctrl+,")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
    QTest::keyClick(window().emailField(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(fDelegate->preferencesWindowController(), nullptr);
    EXPECT_TRUE(fDelegate->preferencesWindowController()->window()->isVisible());
}

TEST_F(StationLaunchTest, ThePreferencesAreOneSheetOnTheStationWindowReusedAtEachOpening)
{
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
        EXPECT_EQ(sheet->parentWidget(), &window());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QApplication::activeModalWidget(), sheet);
        // Asking again while it is open opens no second sheet.
        fDelegate->ibOpenPreferences(nullptr);
        EXPECT_EQ(window().findChildren<QDialog *>(QStringLiteral("PreferencesWindow")).size(), 1);

        QSignalSpy finished(sheet, &QDialog::finished);
        DiagnosticCapture capture;
        sheet->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.first().first().toInt(), 1);
        EXPECT_TRUE(capture.contains(
            QStringLiteral("Inside MyAppDelegate => didEndSheet:returnCode:contextInfo: 1")));
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(window().isVisible());
    }
}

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
        window().hide();
        sheet->show();
        fDelegate->didEndSheet(sheet, 1, c.context);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(window().isVisible(), c.stationShown);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 5000));
}

TEST_F(StationLaunchTest, SyncFromUploaderInThePreferencesAsksTheUploaderAsAButton)
{
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    auto *sync = sheet->findChild<QPushButton *>(QStringLiteral("syncFromUploaderButton"));
    ASSERT_NE(sync, nullptr);
    fCenter.clearPosted();
    sync->click();
    ASSERT_EQ(fCenter.posted().size(), 1);
    EXPECT_EQ(fCenter.posted().first().name, kEmailerNotification);
    EXPECT_EQ(fCenter.posted().first().userInfo, folderPathRequest(kButtonClassName));
    EXPECT_EQ(fCenter.posted().first().userInfo.value(kSenderClass), QStringLiteral("NSButton"));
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
    EXPECT_EQ(MyAppDelegate::kCloseSheetReturn, -1002);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(StationLaunchTest, TheStartUpPanelAndTheMenuActionsAreNamedForScreenReaders)
{
    QDialog *panel = fDelegate->selectStartupWindow();
    ASSERT_NE(panel, nullptr);
    panel->show();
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

TEST_F(StationLaunchTest, TheUploadersAnswerToSyncIsConfirmedOverThePreferencesAndShowsThere)
{
    const QString uploaders = fDir.filePath(QStringLiteral("UploadersFolder"));
    ASSERT_TRUE(QDir().mkpath(uploaders));
    fDelegate->ibOpenPreferences(nullptr);
    QDialog *sheet = fDelegate->preferencesWindowController()->window();
    sheet->findChild<QPushButton *>(QStringLiteral("syncFromUploaderButton"))->click();
    ASSERT_FALSE(fCenter.posted().isEmpty());
    const QVariantMap request = fCenter.posted().last().userInfo;

    fDelegate->handleUploaderDistNotification(
        kUploaderNotification,
        {{kSenderApp, kUploaderApp}, {kValue, uploaders}, {kContext, request}});
    QMessageBox *confirm = nullptr;
    for (QMessageBox *box : window().findChildren<QMessageBox *>())
        if (box->isVisible())
            confirm = box;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("GOT Response From Quil-DuriZoruvodu..."));
    // The operator can answer it while the preferences are open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isActiveWindow(); }, 5000));
    QPushButton *accept = nullptr;
    for (QAbstractButton *b : confirm->buttons())
        if (b->text() == QStringLiteral("Accept"))
            accept = qobject_cast<QPushButton *>(b);
    ASSERT_NE(accept, nullptr);
    accept->click();
    EXPECT_EQ(SettingsStore::standard().stringForKey(sPrefForWebUploadFolder), uploaders);
    EXPECT_EQ(sheet->findChild<QLineEdit *>(QStringLiteral("forWebFolderField"))->text(),
              uploaders);
    EXPECT_TRUE(sheet->isVisible());
}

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
