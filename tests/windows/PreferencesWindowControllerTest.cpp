// The preferences window as an operator uses it: its controls edit their settings, the folder
// buttons act on the for-web-upload folder, and the window ends its sheet with code 1.

#include "windows/PreferencesWindowController.h"

#include "common/AccessibilityChecks.h"
#include "common/StoredPinValues.h"
#include "common/TestSupport.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/UnsavedEntries.h"
#include "settings/FactoryDefaults.h"
#include "settings/OperatorPin.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"
#include "windows/Accessibility.h"
#include "windows/PinPrompt.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

namespace {

// Not in the order of the names, so a list that comes out by name must have been sorted by the
// controller.
const QStringList kMobileRegions = {QStringLiteral("US"), QStringLiteral("NL"),
                                    QStringLiteral("GB"), QStringLiteral("FR"),
                                    QStringLiteral("DE")};

// Gives each test a controller on a settings store of its own. Tests work the real widgets and
// read the store, or change the store and read the widgets; what would leave the window, such as a
// sync request, a restart or a beep, ends up in the members below instead.
class PreferencesWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        static int run = 0;
        // Done before the controller is made: the controller isn't handed a store, it works on the
        // standard one, and it must find the factory values there when it first fills its
        // controls.
        SettingsStore::resetStandardForTesting(
            fDir.filePath(QStringLiteral("settings-%1.plist").arg(++run)));
        FactoryDefaults::setupFactoryDefaults(SettingsStore::standard());
        QuilExtras::setBeepFunction([this] { ++fBeeps; });
        // The first callback receives requests to sync from the uploader, the second requests to
        // restart the station. Both keep the sender, so a test can check which button asked.
        fController = std::make_unique<PreferencesWindowController>(
            [this](QObject *sender) { fRequests.append(sender); },
            [this](QObject *sender) { fRelaunches.append(sender); });
        ASSERT_NE(window(), nullptr);
        // As the station offers them.
        fController->setMobileRegions(kMobileRegions);
    }
    void TearDown() override
    {
        // The controller goes first, while the store it works on is still this test's. The beep
        // function holds a pointer to this object and so must be replaced before the object is
        // gone.
        fController.reset();
        QuilExtras::setBeepFunction({});
        SettingsStore::resetStandardForTesting();
    }

    QDialog *window() const { return fController->window(); }
    // A missing or wrongly typed widget is reported by name but not fatally, and null is returned.
    // A caller that uses the result at once depends on the name being right.
    template<typename W>
    W *find(const char *name) const
    {
        W *w = window()->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    SettingsStore &store() const { return SettingsStore::standard(); }

    // Shows the page that holds the control, as the operator would before using it.
    void showPageOf(QWidget *control)
    {
        // Goes by ancestry, as a control may lie several levels below its page. For a control on
        // no page, such as the Close button, the current page stays.
        QTabWidget *tabs = fController->tabView();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(control))
                tabs->setCurrentIndex(i);
        }
    }

    QTemporaryDir fDir;
    std::unique_ptr<PreferencesWindowController> fController;
    QList<QObject *> fRequests;
    QList<QObject *> fRelaunches;
    int fBeeps = 0;
};

// Selects everything, deletes it and types the text as key events, so the widget's own handling
// and checks run as they would for an operator. setText() or setValue() would bypass them.
void typeReplacing(QWidget *w, const QString &text)
{
    QWidget *target = w;
    // An editable combo box shows its text in a line edit of its own, which has to get the keys;
    // sent to the box itself, they wouldn't be sure to edit the text.
    if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->lineEdit())
        target = combo->lineEdit();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    QTest::keyClicks(target, text);
}

struct BoundControl
{
    const char *objectName;
    QString key;
    std::function<void(QWidget *)> edit;
    // Compared as a variant, so the type counts along with the number: the print count is stored
    // as a whole number, but the days to keep logs as 30.0.
    QVariant stored;
    // Settings under which the control acts, set before it is edited.
    QVariantMap before = {};
};

// One row for each control bound to a setting. The rows run in order on the same store, so a row
// sees what earlier ones left: the action set for the blank-entry box is put back to "upload.pt5"
// before the action box is stepped down from it. A toggle's expected value is the opposite of the
// state it starts from.
std::vector<BoundControl> boundControls()
{
    const auto toggle = [](QWidget *w) { static_cast<QAbstractButton *>(w)->click(); };
    // The text is captured by value, because the function returned here is kept in the table and
    // runs long after this call has ended.
    const auto typed = [](const QString &text) {
        return [text](QWidget *w) { typeReplacing(w, text); };
    };
    const auto down = [](QWidget *w) { QTest::keyClick(w, Qt::Key_Down); };
    return {
        {"formKindComboBox", sPrefStationFormKind, down, kStationFormKindPledge},
        {"mustConfirmEmailCheckBox", sPrefMustConfirmEmail, toggle, false},
        // (The action "upload.pt5" never asks, and the box is disabled with it.)
        {"promptIfBlankEmailCheckBox",
         sPrefPromptIfBlankEmail,
         toggle,
         false,
         {{sPrefCustomFuseAction, QStringLiteral("customapps.zanth")}}},
        {"showOptInCheckBox", sPrefShowOptInCheckbox, toggle, true},
        // The United States are last by name; the one before is the United Kingdom.
        {"mobileRegionComboBox", sPrefMobileRegion,
         [](QWidget *w) { QTest::keyClick(w, Qt::Key_Up); }, QStringLiteral("GB")},
        {"fuseActionComboBox",
         sPrefCustomFuseAction,
         down,
         QStringLiteral("customapps.zanth"),
         {{sPrefCustomFuseAction, QStringLiteral("upload.pt5")}}},
        {"generateForWebFileCheckBox", sPrefGenerateForWebFile, toggle, false},
        {"doPrintCheckBox", sPrefDoPrintQuilPackage, toggle, true},
        {"printCountSpinBox", sPrefDoPrintQuilPackageNumber, typed(QStringLiteral("40")),
         qlonglong(40)},
        {"activateDelaySpinBox", sPrefDelayBeforeActivateinSeconds, typed(QStringLiteral("2.5")),
         2.5},
        {"hidesOnDeactivateCheckBox", sPrefEmailWindowHidesOnDeactivate, toggle, true},
        {"thankYouSpinBox", sPrefThankYouSeconds, typed(QStringLiteral("0")), qlonglong(0)},
        {"idleResetSpinBox", sPrefIdleResetSeconds, typed(QStringLiteral("45")), qlonglong(45)},
        {"autoSyncCheckBox", sPrefAutoSyncWithDuriZoruvodu, toggle, true},
        {"entryJournalCheckBox", sPrefEntryJournal, toggle, false},
        {"guestDataDaysSpinBox", sPrefGuestDataDays, typed(QStringLiteral("14")), qlonglong(14)},
        {"kioskLockdownCheckBox", sPrefKioskLockdown, toggle, false},
        {"hideCursorComboBox", sPrefHideCursor, down, QStringLiteral("on")},
        {"brindleFormatEdit", sPrefBrindleFormatStringKey,
         [](QWidget *w) {
             // The Return typed between the lines reaches the store as U+2028, not as a newline,
             // which the expected value spells out.
             typeReplacing(w, QStringLiteral("Name: %@"));
             QTest::keyClick(w, Qt::Key_Return);
             QTest::keyClicks(w, QStringLiteral("Kind: %@ for %@"));
         },
         QStringLiteral("Name: %@\u2028Kind: %@ for %@")},
        {"brindleFormat2Edit", sPrefBrindleFormatStringKey2, typed(QStringLiteral("I pledge %@")),
         QStringLiteral("I pledge %@")},
        {"editableTextSlotComboBox", sPrefSelectedEditableTextValue, typed(QStringLiteral("2")),
         QStringLiteral("2")},
        {"editableTextSlot2ComboBox", sPrefSelectedEditableTextValue2, typed(QStringLiteral("12")),
         QStringLiteral("12")},
        {"autoLaunchCheckBox", sPrefAutoLaunchChildProcess1, toggle, true},
        {"childProcessNameField", sPrefChildProcess1Name, typed(QStringLiteral("quil-companion")),
         QStringLiteral("quil-companion")},
        {"daysToSaveLogsSpinBox", sPrefDaysToSaveLogsKey, typed(QStringLiteral("30")), 30.0},
        {"serverHostField", sPrefUploadServerHost, typed(QStringLiteral("upload.example.org")),
         QStringLiteral("upload.example.org")},
        {"userNameField", sPrefUploadUserName, typed(QStringLiteral("booth7")),
         QStringLiteral("booth7")},
        {"passwordField", sPrefUploadPassword, typed(QStringLiteral("pw-42")),
         QStringLiteral("pw-42")},
        {"eventField", sPrefUploadEvent, typed(QStringLiteral("Gala 2026")),
         QStringLiteral("Gala 2026")},
        {"clientIdField", sPrefUploadClientId, typed(QStringLiteral("0815")),
         QStringLiteral("0815")},
    };
}

// Edits each control of the table and reads its setting back at once, then compares the keys
// tested with those found in the window. A control added with a setting but without a row makes
// the two sets differ.
TEST_F(PreferencesWindowTest, EveryBoundControlEditsItsSettingAsTheOperatorUsesIt)
{
    window()->show();
    QSet<QString> tested;
    for (const BoundControl &c : boundControls()) {
        SCOPED_TRACE(c.objectName);
        QWidget *control = find<QWidget>(c.objectName);
        ASSERT_NE(control, nullptr);
        // The property names the setting a control is bound to; the search at the end finds the
        // bound controls by it too.
        EXPECT_EQ(control->property("settingsKey").toString(), c.key);
        showPageOf(control);
        ASSERT_TRUE(control->isVisible());
        // Set before the edit, because a disabled control ignores clicks: the blank-entry box
        // would stay as it is under "upload.pt5".
        for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
            store().setObject(it.value(), it.key());
        control->setFocus();
        c.edit(control);
        // Read straight after the edit, without leaving the field or closing the window, so the
        // value has to be stored while the operator is still in the control.
        EXPECT_EQ(store().objectForKey(c.key), c.stored);
        tested.insert(c.key);
    }
    // Every settings control of the window is in the table (the folder path only shows).
    QSet<QString> bound;
    // Covers all pages, shown or not. The folder field carries a key as well but is read-only, so
    // no edit could test it.
    for (const QWidget *w : window()->findChildren<QWidget *>()) {
        const QString key = w->property("settingsKey").toString();
        if (!key.isEmpty() && key != sPrefForWebUploadFolder)
            bound.insert(key);
    }
    EXPECT_EQ(bound, tested);
}

TEST_F(PreferencesWindowTest, ControlsShowTheFactoryValuesAndLaterChanges)
{
    EXPECT_EQ(find<QComboBox>("formKindComboBox")->currentIndex(), 0);
    EXPECT_EQ(find<QComboBox>("fuseActionComboBox")->currentText(), QStringLiteral("upload.pt5"));
    EXPECT_EQ(find<QComboBox>("editableTextSlotComboBox")->currentText(), QStringLiteral("never"));
    EXPECT_TRUE(find<QCheckBox>("mustConfirmEmailCheckBox")->isChecked());
    // The pledge texts show their line separators as lines.
    EXPECT_EQ(find<QPlainTextEdit>("brindleFormatEdit")->toPlainText(),
              store().stringForKey(sPrefBrindleFormatStringKey).replace(QChar(0x2028), u'\n'));

    // The opposite direction: a change made in the store reaches the open control by itself,
    // without a reload.
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    EXPECT_EQ(find<QComboBox>("formKindComboBox")->currentIndex(), 1);
    store().setInteger(12, sPrefDoPrintQuilPackageNumber);
    EXPECT_EQ(find<QSpinBox>("printCountSpinBox")->value(), 12);
}

TEST_F(PreferencesWindowTest, TheFolderIsShownButNotEditableAndTheRangesAreTheStations)
{
    auto *path = find<QLineEdit>("forWebFolderField");
    // Read-only keeps the operator from typing; the field still follows its setting.
    store().setObject(QStringLiteral("/srv/ForWebUpload"), sPrefForWebUploadFolder);
    EXPECT_EQ(path->text(), QStringLiteral("/srv/ForWebUpload"));
    EXPECT_TRUE(path->isReadOnly());

    // These limits are those a user can enter, and must stay the same as the ones the station
    // applies, or a value accepted here would be read as another one there.
    auto *prints = find<QSpinBox>("printCountSpinBox");
    EXPECT_EQ(prints->minimum(), 1);
    EXPECT_EQ(prints->maximum(), 40);
    auto *delay = find<QDoubleSpinBox>("activateDelaySpinBox");
    EXPECT_EQ(delay->minimum(), 0.0);
    EXPECT_EQ(delay->maximum(), 10.0);
    // The ranges the station reads the two times of a guest's turn in.
    auto *thankYou = find<QSpinBox>("thankYouSpinBox");
    EXPECT_EQ(thankYou->minimum(), 0);
    EXPECT_EQ(thankYou->maximum(), 60);
    EXPECT_EQ(thankYou->value(), 3);
    auto *idle = find<QSpinBox>("idleResetSpinBox");
    // Zero is allowed for both times, and the idle time may go up to one hour, 3600 seconds.
    EXPECT_EQ(idle->minimum(), 0);
    EXPECT_EQ(idle->maximum(), 3600);
    EXPECT_EQ(idle->value(), 90);
}

TEST_F(PreferencesWindowTest, ThePasswordIsMaskedAndNeverInTheDiagnostics)
{
    const QString password = QStringLiteral("Zq7-secret");
    auto *field = find<QLineEdit>("passwordField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    // Starts before the first key, so the lines written during typing, refusal, saving, closing
    // and reopening are all searched.
    DiagnosticCapture capture;
    window()->show();
    showPageOf(field);
    QTest::keyClicks(field, password);
    // A value the settings refuse is reported by key, not by value.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // insert() replaces the selected text with one that holds a control character. The setting
    // refuses it and keeps the value typed before, as the comparison after the reopening shows.
    field->insert(QStringLiteral("bad\x01") + password);
    ASSERT_TRUE(store().synchronize());
    find<QPushButton>("closeButton")->click();
    window()->show();
    EXPECT_EQ(store().stringForKey(sPrefUploadPassword), password);
    for (const QString &line : capture.lines()) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        // The first characters alone are searched for too, which finds a line written while the
        // password was still half typed.
        EXPECT_FALSE(line.contains(QStringLiteral("Zq7"))) << line.toStdString();
    }
}

TEST_F(PreferencesWindowTest, CloseEndsTheSheetWithCodeOne)
{
    window()->open();
    // The signal carries the dialog's result code, which the test reads instead of waiting on a
    // blocking call; open() returns at once.
    QSignalSpy finished(window(), &QDialog::finished);
    find<QPushButton>("closeButton")->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1);
    EXPECT_FALSE(window()->isVisible());

    // A sender that is not in a window ends nothing.
    window()->open();
    // closeWindow() finds the window to end through its sender. An object that is no widget, or
    // null, leads to no window, so the signal count stays at 1 and the sheet stays up.
    QObject notAControl;
    fController->closeWindow(&notAControl);
    fController->closeWindow(nullptr);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(PreferencesWindowTest, RevealBeepsWhenTheSettingNamesNoExistingFolder)
{
    const QString file = fDir.filePath(QStringLiteral("not-a-folder.txt"));
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    struct Case
    {
        const char *name;
        QVariant folder;
    };
    // Besides the missing folder, these cover a path that exists but is a file, and a value that
    // isn't text at all. All of them must end in the one beep.
    const Case cases[] = {
        {"absent", QVariant()},
        {"empty", QString()},
        {"missing", fDir.filePath(QStringLiteral("gone"))},
        {"a file", file},
        {"not text", QVariant(qlonglong(7))},
    };
    window()->show();
    auto *reveal = find<QPushButton>("revealForWebFolderButton");
    showPageOf(reveal);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().setObject(c.folder, sPrefForWebUploadFolder);
        // Reset in each pass, so exactly one beep is expected for each value rather than a growing
        // total.
        fBeeps = 0;
        DiagnosticCapture capture;
        reveal->click();
        EXPECT_EQ(fBeeps, 1);
        // The name of the script in the diagnostics would show that the folder was handed on to be
        // opened despite the beep.
        EXPECT_FALSE(capture.contains(QStringLiteral("revealInFinder.sh")));
    }
}

TEST_F(PreferencesWindowTest, TheFolderChooserCancelledChangesNothingAndChosenStoresTheFolder)
{
    const QString before = fDir.filePath(QStringLiteral("Before"));
    const QString chosen = fDir.filePath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(before));
    ASSERT_TRUE(QDir().mkpath(chosen));
    store().setObject(before, sPrefForWebUploadFolder);
    // The alias data and the validity start at values that a choice must replace: the bytes are no
    // real record, and false has to become true. After a cancel both must be just as set here.
    store().setObject(QByteArray("old record"), sPrefForWebUploadFolderAliasData);
    store().setBool(false, sPrefForWebUploadFolderIsValid);

    struct Case
    {
        const char *name;
        bool accept;
        QString path;
        QVariant valid;
    };
    const Case cases[] = {
        {"cancelled", false, before, false},
        {"chosen", true, chosen, true},
    };
    window()->show();
    auto *change = find<QPushButton>("changeForWebFolderButton");
    showPageOf(change);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray aliasBefore = store().dataForKey(sPrefForWebUploadFolderAliasData);
        // Becomes null by itself when the chooser is deleted, which lets the test wait for the
        // panel to be gone and not just hidden.
        QPointer<QFileDialog> seen;
        bool answered = false;
        // The operator answers the chooser once it is up.
        QTimer::singleShot(0, window(), [&] {
            auto *panel = window()->findChild<QFileDialog *>(QStringLiteral("folderChooser"));
            seen = panel;
            // Stays false when no chooser is found, so the wait after the click runs out and
            // reports it.
            answered = panel != nullptr;
            if (!panel)
                return;
            // Lowered meanwhile, so the chooser can come above the station.
            EXPECT_FALSE(window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->windowTitle(),
                      QStringLiteral("Please Select the For Web Upload Folder"));
            EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
            // The confirm button carries the prompt.
            QPushButton *select = nullptr;
            // The button is looked for by its label, which checks the prompt at the same time.
            for (QPushButton *b : panel->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Select"))
                    select = b;
            // Leaves just this callback, not the test; the panel then stays open and the wait for
            // its end fails.
            ASSERT_NE(select, nullptr);
            if (c.accept) {
                // With no entry picked inside it, Select takes the directory the panel stands in.
                panel->setDirectory(chosen);
                select->click();
            } else {
                panel->reject();
            }
        });
        // The answer is scheduled before the click, so it comes whether click() returns at once or
        // only when the chooser has ended.
        change->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
        // The settings and the window's level are looked at after the panel is gone, so the work
        // done on its closing is finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.isNull(); }, 5000)) << "chooser not gone";
        EXPECT_EQ(store().stringForKey(sPrefForWebUploadFolder), c.path);
        // After a cancel the value is still the false set at the start; a choice stores the path,
        // marks it valid and renews the alias data together.
        EXPECT_EQ(store().objectForKey(sPrefForWebUploadFolderIsValid), c.valid);
        if (c.accept)
            EXPECT_NE(store().dataForKey(sPrefForWebUploadFolderAliasData), aliasBefore);
        else
            EXPECT_EQ(store().dataForKey(sPrefForWebUploadFolderAliasData), aliasBefore);
        // Raised to the status level afterwards, either way.
        EXPECT_TRUE(window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(window()->isVisible());
        EXPECT_EQ(find<QLineEdit>("forWebFolderField")->text(), c.path);
    }
}

TEST_F(PreferencesWindowTest, SyncFromUploaderAsksWithTheButtonAsSender)
{
    window()->show();
    auto *sync = find<QPushButton>("syncFromUploaderButton");
    EXPECT_EQ(sync->text(), QStringLiteral("Sync From Uploader"));
    showPageOf(sync);
    sync->click();
    ASSERT_EQ(fRequests.size(), 1);
    // The sender must be the button itself, as the station is told who asked.
    EXPECT_EQ(fRequests.first(), sync);
    // Nothing comes back from an uploader that is not running, and nothing changes.
    EXPECT_TRUE(store().persistentDomain().isEmpty());
}

TEST_F(PreferencesWindowTest, RestartStationRestartsThroughTheStationAndIsOnlyOfferedThen)
{
    window()->show();
    auto *restart = find<QPushButton>("relaunchButton");
    ASSERT_TRUE(restart->isVisible());
    restart->click();
    ASSERT_EQ(fRelaunches.size(), 1);
    EXPECT_EQ(fRelaunches.first(), restart);
    EXPECT_TRUE(fRequests.isEmpty());

    // Made without callbacks, so there is nothing to carry out a restart. The button still exists
    // but is hidden, hence the lookup must succeed and the visibility fail.
    PreferencesWindowController cannotRestart;
    cannotRestart.window()->show();
    auto *none = cannotRestart.window()->findChild<QPushButton *>(QStringLiteral("relaunchButton"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isVisible());
}

TEST_F(PreferencesWindowTest, TheTabViewIsCentredWithItsTopTwentyBelowTheFrameTop)
{
    struct Case
    {
        QSize frame;
        QSize tab;
        QPoint origin;
    };
    // The left edge is half the difference of the widths: (860 - 800) / 2 = 30. For 801 the half
    // pixel is dropped, giving 0. A tab view wider than its frame gets a negative origin, (0 -
    // 400) / 2 = -200, and isn't held at 0. The top is 20 in all cases, whatever the heights.
    const Case cases[] = {
        {{860, 640}, {800, 500}, {30, 20}},
        {{801, 640}, {800, 500}, {0, 20}},
        {{0, 0}, {0, 0}, {0, 20}},
        {{0, 0}, {400, 300}, {-200, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height());
        EXPECT_EQ(PreferencesWindowController::tabViewOriginInFrame(c.frame, c.tab), c.origin);
    }

    window()->show();
    QTabWidget *tabs = fController->tabView();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->objectName(), QStringLiteral("_myNSTabView"));
    fController->adjustSelfToWindow();
    // It stays there when the window lays out its contents again.
    window()->resize(window()->size() + QSize(40, 30));
    QApplication::processEvents();
    // Measured in the frame, title bar and borders included.
    const QRect frame = window()->frameGeometry();
    // The tab view's geometry starts at the window's contents, while the rule counts from the
    // frame. The added offset is the width of the left border and the height of the title bar.
    const QRect inFrame =
        tabs->geometry().translated(window()->geometry().topLeft() - frame.topLeft());
    EXPECT_EQ(inFrame.top(), 20);
    // right() is the last pixel inside, so one is taken off for the margin: left 30 and width 800
    // give right 829, and 860 - 829 - 1 = 30. A difference of 1 is allowed because an odd
    // remainder can't be halved.
    EXPECT_LE(std::abs(inFrame.left() - (frame.width() - inFrame.right() - 1)), 1);
}

// The operator sees on the Upload Folder page how many packages wait to be written, also when
// quil-package writes them while the window is open; switched off, the page says nothing.
TEST_F(PreferencesWindowTest, TheUploadFolderPageCountsThePackagesWaitingToBeWritten)
{
    QLabel *notice = find<QLabel>("waitingPackagesLabel");
    ASSERT_NE(notice, nullptr);
    // isHidden() reads the label's own state, so it works although the window is never shown in
    // this test, where isVisible() would be false throughout.
    EXPECT_TRUE(notice->isHidden());

    // A queue object apart from the controller, as another process would have. The two meet only
    // in the folder on disk.
    const PackageQueue queue;
    const QString photo = fDir.filePath(QStringLiteral("IMG_1.jpg"));
    ASSERT_TRUE(TestSupport::writeFile(photo, "not decoded here"));
    QStringList kept;
    for (const char *id : {"47", "48"}) {
        const PackagePlan plan{
            QString::fromLatin1(id),
            {},
            photo,
            fDir.filePath(QStringLiteral("ForWeb/2024-03-05/%1_140509.jpg").arg(id))};
        const std::optional<QString> name = queue.keep(plan, {});
        ASSERT_TRUE(name);
        // The names are kept because each waiting package is a file called after its name with
        // ".plist" added; the test removes those files later.
        kept << *name;
    }
    // The page notices changes in the folder some time after they happen, so these checks wait;
    // those after a settings change don't, because the label follows the store at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 5000));
    EXPECT_EQ(notice->text(), QStringLiteral("2 packages are waiting to be written"));

    store().setBool(false, sPrefEntryJournal);
    EXPECT_TRUE(notice->isHidden());
    store().setBool(true, sPrefEntryJournal);
    EXPECT_FALSE(notice->isHidden());

    // Removed on disk, past the queue, as when another program has written the package. The text
    // has to follow and change to the singular.
    ASSERT_TRUE(
        QFile::remove(queue.folder() + QLatin1Char('/') + kept[0] + QStringLiteral(".plist")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return notice->text() == QStringLiteral("1 package is waiting to be written"); },
        5000));
    // Entries the station could keep nowhere and holds in memory are counted beside them.
    UnsavedEntries::instance().setCount(2);
    // Both kinds share the label, the waiting packages first and the unsaved entries on a line of
    // their own. When the last package is gone, the second line stands alone and keeps the label
    // shown.
    EXPECT_EQ(notice->text(),
              QStringLiteral("1 package is waiting to be written\n") + UnsavedEntries::text(2));
    ASSERT_TRUE(
        QFile::remove(queue.folder() + QLatin1Char('/') + kept[1] + QStringLiteral(".plist")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->text() == UnsavedEntries::text(2); }, 5000));
    EXPECT_FALSE(notice->isHidden());
    // They are the station's own, whatever the journal's setting.
    store().setBool(false, sPrefEntryJournal);
    // Switching the journal off takes away the count of packages but not that of the entries held
    // in memory.
    EXPECT_EQ(notice->text(), UnsavedEntries::text(2));
    store().setBool(true, sPrefEntryJournal);
    // The instance is shared by the whole process, so a count left at 2 would turn up in later
    // tests. The queue's folder lies outside this test's directory and is removed for the same
    // reason.
    UnsavedEntries::instance().setCount(0);
    EXPECT_TRUE(notice->isHidden());
    QDir(queue.folder()).removeRecursively();
}

// Packages whose photos can never make one are set aside, not left waiting: the Upload Folder
// page tells how many there are and why the latest cannot be made, whoever sets them aside.
TEST_F(PreferencesWindowTest, TheUploadFolderPageTellsOfThePackagesThatCannotBeMade)
{
    QLabel *notice = find<QLabel>("failedPackagesLabel");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_FALSE(notice->accessibleName().isEmpty());

    const QString forWeb = fDir.filePath(QStringLiteral("ForWeb"));
    ASSERT_TRUE(QDir().mkpath(forWeb));
    // With an upload folder that exists, the photo is the one thing left to fail.
    store().setObject(forWeb, sPrefForWebUploadFolder);
    const PackageQueue queue;
    QStringList reasons;
    for (const char *id : {"47", "48"}) {
        const QString photo = fDir.filePath(QStringLiteral("IMG_%1.jpg").arg(QLatin1String(id)));
        // Named like a photo but holding plain text, so reading it as an image fails however often
        // it is tried.
        ASSERT_TRUE(TestSupport::writeFile(photo, "no photo, no package"));
        const QVariantMap input{{sPrefCustomerIdKey, QString::fromLatin1(id)},
                                {QStringLiteral("imageFilePath"), photo}};
        PackageWriter writer;
        ASSERT_FALSE(writer.doProcessForUploadWithPhoto(input));
        // Takes the writer after its failed run and sets the package aside instead of keeping it
        // for another try, which is why the waiting count below stays 0.
        queue.recordSubmit(input, writer, false);
        // Collected in the order of the failures, so the last entry is the one the page must quote
        // as the latest.
        reasons << writer.lastError();
    }
    EXPECT_EQ(queue.waitingCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isHidden(); }, 5000));
    // Waits for the complete text, since the label may already be up after the first failure with
    // a count of 1.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return notice->text() == PackageQueue::failedText(2, reasons.last()); }, 5000))
        << notice->text().toStdString();
    EXPECT_TRUE(
        notice->text().startsWith(QStringLiteral("2 packages cannot be made; the latest: ")));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("IMG_48.jpg is not an image")))
        << notice->text().toStdString();
    EXPECT_TRUE(find<QLabel>("waitingPackagesLabel")->isHidden());

    store().setBool(false, sPrefEntryJournal);
    // The journal's setting hides this notice too, and turning it on again brings it back without
    // a new failure.
    EXPECT_TRUE(notice->isHidden());
    store().setBool(true, sPrefEntryJournal);
    EXPECT_FALSE(notice->isHidden());

    // The operator has dealt with them and removes them.
    QDir failed(queue.failedFolder());
    // Emptying the folder by hand is all it takes: the label goes away by itself once the files
    // are gone.
    for (const QString &file : failed.entryList(QDir::Files))
        ASSERT_TRUE(failed.remove(file));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 5000));
    QDir(queue.folder()).removeRecursively();
    QFile::remove(queue.journal());
}

} // namespace

namespace {

// The PIN prompt that "Set PIN…" opened on the preferences, or null.
PinPrompt *choosingPrompt(QDialog *preferences)
{
    // A prompt that has been closed may still be a child of the window, so it must be visible to
    // count. The mode sets the choosing of a new PIN apart from a prompt that asks for the present
    // one.
    for (PinPrompt *p : preferences->findChildren<PinPrompt *>()) {
        if (p->isVisible() && p->mode() == PinPrompt::Mode::Choose)
            return p;
    }
    return nullptr;
}

void enterTyped(PinPrompt *prompt, const QString &pin)
{
    QTest::keyClicks(prompt->field(), pin);
    QTest::keyClick(prompt->field(), Qt::Key_Return);
}

// The preferences on show and active, each page in turn, as an operator with a keyboard or a
// screen reader meets them.
class PreferencesAccessibilityTest : public PreferencesWindowTest
{
protected:
    // A fatal failure in the base SetUp() returns from that function alone, so it is asked for
    // here before the window is used. The window must be active, as focus and Tab only work in an
    // active window.
    void SetUp() override
    {
        PreferencesWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        window()->show();
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    // Lets pending layout and paint work finish, so positions and visibility belong to the new
    // page when the caller looks.
    void showPage(int index)
    {
        fController->tabView()->setCurrentIndex(index);
        QApplication::processEvents();
    }
    int pages() const { return fController->tabView()->count(); }
};

} // namespace

// Walks one prompt through its refusals to a stored PIN, then cancels a second prompt, and last
// removes the PIN. The store is read between the steps, since a refused or unfinished entry must
// leave it untouched.
TEST_F(PreferencesWindowTest, SetPinTakesTheSamePinTwiceAndStoresOnlyItsHash)
{
    window()->show();
    auto *set = find<QPushButton>("setOperatorPinButton");
    auto *remove = find<QPushButton>("removeOperatorPinButton");
    auto *status = find<QLabel>("operatorPinStatusLabel");
    showPageOf(set);
    EXPECT_TRUE(remove->isHidden());
    // Kept so that the status can be compared with it after the PIN is removed, without fixing its
    // wording here.
    const QString unset = status->text();

    // Two PINs that differ, and one too short, start over and store nothing.
    set->click();
    PinPrompt *prompt = choosingPrompt(window());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt->field()->echoMode(), QLineEdit::Password);
    enterTyped(prompt, QStringLiteral("1357"));
    EXPECT_EQ(prompt->messageLabel()->text(), QStringLiteral("Enter the new PIN again."));
    // Differs from the first entry in its last digit. The prompt then forgets both, so the next
    // entry counts as a first one and is judged by its length: 3 digits are below the least of 4.
    enterTyped(prompt, QStringLiteral("1358"));
    EXPECT_TRUE(prompt->messageLabel()->text().startsWith(QStringLiteral("The two PINs differ")));
    enterTyped(prompt, QStringLiteral("135"));
    EXPECT_TRUE(prompt->messageLabel()->text().startsWith(QStringLiteral("A PIN has 4 to 12")));
    EXPECT_TRUE(store().stringForKey(sPrefOperatorPinHash).isEmpty());

    enterTyped(prompt, QStringLiteral("97531"));
    enterTyped(prompt, QStringLiteral("97531"));
    // The second matching entry closes the prompt by itself; until then nothing was stored.
    EXPECT_EQ(choosingPrompt(window()), nullptr);
    const QString stored = store().stringForKey(sPrefOperatorPinHash);
    // Checked through verify(), as the stored text is a hash; the line after it makes sure that
    // the digits don't appear in that text.
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("97531"), stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("97531")));
    EXPECT_FALSE(remove->isHidden());
    EXPECT_NE(status->text(), unset);

    // Cancel keeps the PIN there is.
    set->click();
    prompt = choosingPrompt(window());
    ASSERT_NE(prompt, nullptr);
    // Cancelled between the two entries, when the prompt already holds a new PIN. The stored hash
    // must be the very same text as before.
    enterTyped(prompt, QStringLiteral("2222"));
    QTest::keyClick(prompt->field(), Qt::Key_Escape);
    EXPECT_EQ(choosingPrompt(window()), nullptr);
    EXPECT_EQ(store().stringForKey(sPrefOperatorPinHash), stored);

    remove->click();
    EXPECT_TRUE(store().stringForKey(sPrefOperatorPinHash).isEmpty());
    EXPECT_TRUE(remove->isHidden());
    EXPECT_EQ(status->text(), unset);
}

// Goes through a shared table of stored values and what each is expected to mean. A value that is
// present but no usable hash must be called unreadable, not "no PIN", and the operator must be
// able to remove it.
TEST_F(PreferencesWindowTest, TheKioskPageCallsAnyStoredValueButTheHashAPinNothingOpens)
{
    using StoredPinValues::Expect;
    window()->show();
    auto *remove = find<QPushButton>("removeOperatorPinButton");
    auto *status = find<QLabel>("operatorPinStatusLabel");
    showPageOf(remove);
    for (const StoredPinValues::Case &c : StoredPinValues::cases()) {
        SCOPED_TRACE(c.name);
        if (c.stored.isValid())
            store().setObject(c.stored, sPrefOperatorPinHash);
        else
            store().removeObjectForKey(sPrefOperatorPinHash);
        const QString text = status->text();
        // Each text is compared with its expected case in both directions, so a wording that
        // appears for the wrong value fails just like one that is missing.
        EXPECT_EQ(text.startsWith(QStringLiteral("No operator PIN")), c.expect == Expect::NoPin)
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("not readable")), c.expect == Expect::OpensNever)
            << text.toStdString();
        EXPECT_EQ(remove->isHidden(), c.expect == Expect::NoPin);
        if (c.expect != Expect::NoPin) {
            remove->click();
            // The key itself has to be gone from the store; an empty text left behind would not
            // pass.
            EXPECT_FALSE(store().objectForKey(sPrefOperatorPinHash).isValid());
            EXPECT_TRUE(status->text().startsWith(QStringLiteral("No operator PIN")));
        }
    }
}

TEST_F(PreferencesAccessibilityTest, EveryControlOnEveryPageHasANameAndADescription)
{
    for (int page = 0; page < pages(); ++page) {
        SCOPED_TRACE(page);
        showPage(page);
        // Keeps the next check from passing on an empty page: no controls found would also mean
        // none without a name.
        EXPECT_GT(AccessibilityChecks::reachableControls(window()).size(), 3);
        EXPECT_EQ(AccessibilityChecks::unnamedControls(window()), QStringList());
    }
}

TEST_F(PreferencesAccessibilityTest, TabWalksEachPageInReadingOrderFromTheTabsToClose)
{
    // With an upload action that can ask before going on without an address, whose box is
    // disabled (and out of the order) for "upload.pt5".
    store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
    // The rows are in the order of the tabs, and each row is in the order in which Tab must reach
    // the controls. A control that is disabled or hidden in these settings is left out.
    const QStringList pageOrders[] = {
        {"formKindComboBox", "mustConfirmEmailCheckBox", "promptIfBlankEmailCheckBox",
         "showOptInCheckBox", "mobileRegionComboBox", "fuseActionComboBox",
         "generateForWebFileCheckBox", "doPrintCheckBox", "printCountSpinBox",
         "activateDelaySpinBox", "hidesOnDeactivateCheckBox", "thankYouSpinBox",
         "idleResetSpinBox"},
        {"forWebFolderField", "changeForWebFolderButton", "revealForWebFolderButton",
         "syncFromUploaderButton", "autoSyncCheckBox", "entryJournalCheckBox",
         "guestDataDaysSpinBox"},
        {"brindleFormatEdit", "editableTextSlotComboBox", "brindleFormat2Edit",
         "editableTextSlot2ComboBox"},
        {"autoLaunchCheckBox", "childProcessNameField", "daysToSaveLogsSpinBox"},
        {"serverHostField", "userNameField", "passwordField", "eventField", "clientIdField"},
        // "Remove PIN" shows only while a PIN is set.
        {"kioskLockdownCheckBox", "hideCursorComboBox", "setOperatorPinButton"},
    };
    // Must be fatal, because the loop uses the page number as an index into this array.
    ASSERT_EQ(std::size(pageOrders), std::size_t(pages()));
    for (int page = 0; page < pages(); ++page) {
        SCOPED_TRACE(page);
        showPage(page);
        // The walk starts at the tab bar, which is therefore the first name expected; the restart
        // and Close buttons end it on each page.
        fController->tabView()->tabBar()->setFocus(Qt::TabFocusReason);
        const QStringList expected =
            QStringList{QStringLiteral("qt_tabwidget_tabbar")} + pageOrders[page] +
            QStringList{QStringLiteral("relaunchButton"), QStringLiteral("closeButton")};
        EXPECT_EQ(AccessibilityChecks::tabWalk(window()), expected);
    }
}

TEST_F(PreferencesAccessibilityTest, ReturnOnAFocusedButtonPressesThatButtonNotClose)
{
    // A folder that does not exist makes the button answer with a beep, which the test can count,
    // instead of opening anything.
    store().setObject(fDir.filePath(QStringLiteral("gone")), sPrefForWebUploadFolder);
    showPage(1);
    QSignalSpy finished(window(), &QDialog::finished);
    auto *reveal = find<QPushButton>("revealForWebFolderButton");
    reveal->setFocus(Qt::TabFocusReason);
    QTest::keyClick(reveal, Qt::Key_Return);
    // Showing a folder that is not there beeps.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fBeeps == 1; }, 2000));
    // Close is the dialog's default button, so a Return that the focused button let pass would
    // have ended the window here.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(window()->isVisible());
    // Return in a field still closes, as the default button says.
    find<QLineEdit>("serverHostField")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(find<QLineEdit>("serverHostField"), Qt::Key_Return);
    EXPECT_EQ(finished.size(), 1);
}

// Measures the text as painted, once in its ordinary state and once with the focus, on each page.
// The results are collected over all pages, so a failure prints the full table and not just the
// first bad text.
TEST_F(PreferencesAccessibilityTest, EveryTextReadsAtLeastFourAndAHalfToOneAndIsSizedInPoints)
{
    QList<AccessibilityChecks::TextContrast> rows;
    for (int page = 0; page < pages(); ++page) {
        showPage(page);
        // Each text where it is painted: a page taller than the window scrolls it into view.
        auto *area = qobject_cast<QScrollArea *>(fController->tabView()->currentWidget());
        // Does nothing for widgets outside the page's scroll area, such as the tab bar and the
        // Close button, which are in view anyway.
        const auto scrollTo = [area](QWidget *widget) {
            if (!area || !area->widget()->isAncestorOf(widget))
                return;
            const QRect onPage(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
            // Centres on the widget with half its size as margin, plus one for rounding, so the
            // whole of it comes into view and not just its middle.
            area->ensureVisible(onPage.center().x(), onPage.center().y(), onPage.width() / 2 + 1,
                                onPage.height() / 2 + 1);
            QApplication::processEvents();
        };
        for (QWidget *widget : window()->findChildren<QWidget *>()) {
            if (!widget->isVisible() || !AccessibilityChecks::showsText(widget))
                continue;
            scrollTo(widget);
            rows += AccessibilityChecks::paintedContrast(widget, QStringLiteral("normal"));
        }
        for (QWidget *widget : AccessibilityChecks::reachableControls(window())) {
            scrollTo(widget);
            // Focus can change the frame, the ground or a selection, so each control is measured
            // again while it has the focus.
            widget->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            // A compound control passes the focus to its part that shows the text.
            QWidget *focused = window()->focusWidget();
            if (focused && AccessibilityChecks::showsText(focused))
                rows += AccessibilityChecks::paintedContrast(focused, QStringLiteral("focus"));
        }
        for (QWidget *widget : window()->findChildren<QWidget *>()) {
            if (widget->isVisible() && AccessibilityChecks::showsText(widget)) {
                // A font sized in points reports -1 for its pixel size. A size given in pixels
                // would not follow the screen's density or the user's text size.
                EXPECT_EQ(widget->font().pixelSize(), -1) << widget->objectName().toStdString();
            }
        }
    }
    // Guards against a search that finds hardly any text and so has nothing to fail.
    ASSERT_GT(rows.size(), 40);
    QList<AccessibilityChecks::TextContrast> failing;
    for (const auto &row : rows) {
        if (row.ratio < Accessibility::kMinimumTextContrast)
            failing.append(row);
    }
    EXPECT_TRUE(failing.isEmpty())
        << AccessibilityChecks::contrastTable(failing).toStdString() << "of\n"
        << AccessibilityChecks::contrastTable(rows).toStdString();
}

namespace {

// The parts of the preferences' controls a finger aims at, as the style lays them out (and so
// as a click finds them).
QRect checkBoxIndicator(QCheckBox *box)
{
    // The option is filled by hand because the widgets' own functions for it are protected. It has
    // to match what the widget shows, text included, for the style to return the rectangle it
    // really uses.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

QStyleOptionSpinBox spinBoxOption(QAbstractSpinBox *spin)
{
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = spin->hasFrame();
    // Both directions are marked as possible, so the layout asked for doesn't depend on the box
    // standing at one end of its range.
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    return option;
}

QRect spinButton(QAbstractSpinBox *spin, QStyle::SubControl button)
{
    const QStyleOptionSpinBox option = spinBoxOption(spin);
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &option, button, spin);
}

QRect comboArrow(QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.subControls = QStyle::SC_All;
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow,
                                          combo);
}

// The smaller side of the smallest target of each kind, over every page's controls.
struct SmallestTargets
{
    int checkBox = INT_MAX;
    int spinButton = INT_MAX;
    int comboArrow = INT_MAX;
    int count = 0;
};

// Looks through the children on all pages without switching between them, and takes the smaller
// side of each target, as a finger has to hit both ways: 40 by 30 counts as 30.
SmallestTargets smallestTargets(QWidget *window)
{
    SmallestTargets smallest;
    const auto side = [](const QRect &r) { return std::min(r.width(), r.height()); };
    for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
        smallest.checkBox = std::min(smallest.checkBox, side(checkBoxIndicator(box)));
        ++smallest.count;
    }
    for (QAbstractSpinBox *spin : window->findChildren<QAbstractSpinBox *>()) {
        const QRect up = spinButton(spin, QStyle::SC_SpinBoxUp);
        const QRect down = spinButton(spin, QStyle::SC_SpinBoxDown);
        // Two targets side by side inside the box, not one split in two.
        EXPECT_FALSE(up.intersects(down)) << spin->objectName().toStdString();
        // A button reaching past the box would have the right size on paper, but part of it would
        // get no clicks.
        EXPECT_TRUE(spin->rect().contains(up) && spin->rect().contains(down))
            << spin->objectName().toStdString() << " " << spin->size().width() << "x"
            << spin->size().height();
        smallest.spinButton = std::min({smallest.spinButton, side(up), side(down)});
        ++smallest.count;
    }
    for (QComboBox *combo : window->findChildren<QComboBox *>()) {
        smallest.comboArrow = std::min(smallest.comboArrow, side(comboArrow(combo)));
        ++smallest.count;
    }
    return smallest;
}

} // namespace

TEST_F(PreferencesWindowTest, AtATouchScreenEveryCheckBoxSpinButtonAndComboArrowTakesAFinger)
{
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    struct Row
    {
        qreal dpi;
        int pixels; // 9 mm at that density, or at 96 dpi for a density no screen has
    };
    // 9 mm at 96 dots per inch is 9 / 25.4 * 96 = 34.02, rounded up to 35; at 160 it is 56.7, so
    // 57. Zero, a negative density and 5000 are not believed and are treated as 96.
    const Row rows[] = {{96, 35}, {160, 57}, {0, 35}, {-1, 35}, {5000, 35}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dpi);
        // Called again with a new density on the same window, so each row also tests the change
        // from the sizes of the row before.
        fController->fitControlsToInput(true, row.dpi);
        QApplication::processEvents();
        EXPECT_EQ(fController->touchTargetPixels(), row.pixels);
        const SmallestTargets smallest = smallestTargets(window());
        EXPECT_GT(smallest.count, 12);
        EXPECT_GE(smallest.checkBox, row.pixels);
        EXPECT_GE(smallest.spinButton, row.pixels);
        EXPECT_GE(smallest.comboArrow, row.pixels);
        // The entries of a combo box's list, once it drops down, are a finger's targets too.
        auto *combo = find<QComboBox>("fuseActionComboBox");
        showPageOf(combo);
        // The rows of the list get their places when it is shown, so their heights are read while
        // it is open. It is closed again before the controls are resized for the next density.
        combo->showPopup();
        QApplication::processEvents();
        for (int entry = 0; entry < combo->count(); ++entry) {
            EXPECT_GE(combo->view()->visualRect(combo->model()->index(entry, 0)).height(),
                      row.pixels);
        }
        combo->hidePopup();
    }
    // Without a touch screen the desktop's own, smaller parts come back.
    fController->fitControlsToInput(false, 96);
    QApplication::processEvents();
    // Zero stands for no touch sizing.
    EXPECT_EQ(fController->touchTargetPixels(), 0);
    const SmallestTargets desktop = smallestTargets(window());
    // 35 is the finger's size at 96 dots per inch. If the desktop's parts were already that large,
    // the checks above would prove nothing about the resizing.
    EXPECT_LT(desktop.checkBox, 35);
    EXPECT_LT(desktop.spinButton, 35);
}

TEST_F(PreferencesWindowTest, ATapOnEitherSpinButtonStepsTheValueThatWay)
{
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    fController->fitControlsToInput(true, 96);
    auto *spin = find<QSpinBox>("printCountSpinBox");
    showPageOf(spin);
    // The new sizes must be laid out before the button rectangles are read, or the clicks would
    // aim at old places.
    QApplication::processEvents();
    // Well inside the range of 1 to 40: two clicks up lead to 5 and two down back to 3, so no step
    // is stopped at an end.
    spin->setValue(3);
    // The corners of each button, just inside: a finger off its centre still hits it.
    const QRect up = spinButton(spin, QStyle::SC_SpinBoxUp);
    const QRect down = spinButton(spin, QStyle::SC_SpinBoxDown);
    // Opposite corners, 2 pixels inside, show that the whole rectangle works as one button and
    // that its edges don't fall to the neighbour.
    for (const QPoint at : {up.topLeft() + QPoint(2, 2), up.bottomRight() - QPoint(2, 2)}) {
        const int before = spin->value();
        QTest::mouseClick(spin, Qt::LeftButton, {}, at);
        EXPECT_EQ(spin->value(), before + 1);
    }
    for (const QPoint at : {down.topLeft() + QPoint(2, 2), down.bottomRight() - QPoint(2, 2)}) {
        const int before = spin->value();
        QTest::mouseClick(spin, Qt::LeftButton, {}, at);
        EXPECT_EQ(spin->value(), before - 1);
    }
}

TEST_F(PreferencesWindowTest, TheTouchScreenIsDecidedAsForTheOnScreenKeyboard)
{
    struct Row
    {
        const char *setting;
        bool touchScreen;
        bool finger;
    };
    // "on" and "off" decide by themselves against what the probe says; "auto" goes by the probe.
    // Capitals make no difference, and "YES" counts as "on".
    const Row rows[] = {
        {"on", false, true},    {"off", true, false}, {"auto", true, true},
        {"auto", false, false}, {"YES", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting);
        fController->setTouchScreenProbe([&row] { return row.touchScreen; });
        store().setObject(QString::fromLatin1(row.setting), sPrefOnScreenKeyboard);
        // Without arguments the controller decides for itself from the setting and the probe,
        // unlike the calls that pass the answer in.
        fController->fitControlsToInput();
        EXPECT_EQ(fController->touchTargetPixels() > 0, row.finger);
    }
    // "auto" asks again when the window comes up: a touch screen plugged in meanwhile counts.
    store().setObject(QStringLiteral("auto"), sPrefOnScreenKeyboard);
    fController->setTouchScreenProbe([] { return false; });
    fController->fitControlsToInput();
    // Fatal, as the growth after show() would mean nothing if the controls were already sized for
    // a finger.
    ASSERT_EQ(fController->touchTargetPixels(), 0);
    fController->setTouchScreenProbe([] { return true; });
    // No call to fitControlsToInput() here: showing the window has to ask the new probe by itself.
    window()->show();
    EXPECT_GT(fController->touchTargetPixels(), 0);
}

// Tries three screen sizes with desktop and with finger-sized controls. The window must stay
// within the screen, and on each page any control must be fully reachable by scrolling down, never
// sideways.
TEST_F(PreferencesWindowTest, EveryPageFitsA1024By768ScreenAndScrollsRatherThanCut)
{
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    for (const QSize room : {QSize(1024, 768), QSize(1080, 1920), QSize(3840, 2160)})
        for (const bool finger : {false, true}) {
            SCOPED_TRACE(finger ? "touch" : "desktop");
            SCOPED_TRACE(
                QStringLiteral("%1x%2").arg(room.width()).arg(room.height()).toStdString());
            // Comes before the pages are fitted, as the size of the controls decides how much room
            // a page needs.
            fController->fitControlsToInput(finger, 96);
            fController->fitPagesInto(room);
            QApplication::processEvents();
            EXPECT_LE(window()->width(), room.width());
            // 40 pixels are kept free for the title bar, so at 768 the window's contents may be
            // 728 high at most.
            EXPECT_LE(window()->height(), room.height() - 40) << "no room for a title bar";
            QTabWidget *tabs = fController->tabView();
            for (int index = 0; index < tabs->count(); ++index) {
                SCOPED_TRACE(tabs->tabText(index).toStdString());
                tabs->setCurrentIndex(index);
                QApplication::processEvents();
                auto *area = qobject_cast<QScrollArea *>(tabs->widget(index));
                ASSERT_NE(area, nullptr);
                // Nothing is cut at the side; what is below the fold is reached by scrolling.
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
                // The list also has the tab bar and the buttons below the pages, which no
                // scrolling moves; they are passed over.
                for (QWidget *control : AccessibilityChecks::reachableControls(window())) {
                    if (!area->widget()->isAncestorOf(control))
                        continue;
                    // The whole control, not only the text cursor of an entry (which is what
                    // ensureWidgetVisible() brings into view for a spin box).
                    const QRect inPage(control->mapTo(area->widget(), QPoint(0, 0)),
                                       control->size());
                    area->ensureVisible(inPage.center().x(), inPage.center().y(),
                                        inPage.width() / 2 + 1, inPage.height() / 2 + 1);
                    QApplication::processEvents();
                    // Taken anew after the scrolling and relative to the viewport, so it tells
                    // where the control now stands in the visible part.
                    const QRect inView(control->mapTo(area->viewport(), QPoint(0, 0)),
                                       control->size());
                    EXPECT_TRUE(area->viewport()->rect().contains(inView))
                        << control->objectName().toStdString();
                }
            }
        }
}

// Each control whose setting does nothing in the settings as they are says so in a line under
// it (and the blank-entry box of "upload.pt5" cannot be ticked); the lines follow the settings
// while the window is open.
TEST_F(PreferencesWindowTest, EachControlWithoutEffectSaysSoForTheSettingsAsTheyAre)
{
    const QString sendsWithoutAsking =
        QStringLiteral("The upload action \"upload.pt5\" sends without asking.");
    const QString pledgeNeverAsks =
        QStringLiteral("The pledge form never goes on without an address.");
    const QString noOptIn = QStringLiteral("The pledge form has no opt-in box.");
    const QString noPrinting = QStringLiteral("Not used while printing is off.");
    const QString emailForm = QStringLiteral("Not used while guests see the e-mail form.");
    const QString notSent = QStringLiteral("With \"never\" this text is not sent.");
    const QString noCompanion = QStringLiteral("Not used while the companion is not started.");
    const QString noUpload =
        QStringLiteral("Not used: the station itself sends nothing to the server.");
    const QString noPackage = QStringLiteral("Not used while no upload package is written.");
    const QString pt5 = QStringLiteral("upload.pt5"), zanth = QStringLiteral("customapps.zanth");
    struct Case
    {
        const char *name;
        QVariantMap settings; // over the factory settings
        // Control name to text, for the notes that show. A control that is not named here must
        // have its note hidden.
        QMap<QString, QString> notes;
        // The box is disabled by the upload action alone. With the pledge form its note says that
        // it has no effect, yet it can still be ticked.
        bool promptEnabled;
    };
    // Each case sets what is needed to silence the notes it isn't about: printing on, both text
    // slots chosen and the companion started leave two lines at the most general. The rows with
    // "UPLOAD.PT5" and "Never" show that capitals don't matter. Turning packages off silences the
    // action box under the pledge form only, as the e-mail form still reads the action.
    const Case cases[] = {
        {"the factory settings",
         {},
         {{"promptIfBlankEmailCheckBox", sendsWithoutAsking},
          {"printCountSpinBox", noPrinting},
          {"sectionLabel12", emailForm},
          {"editableTextSlotComboBox", notSent},
          {"editableTextSlot2ComboBox", notSent},
          {"childProcessNameField", noCompanion},
          {"sectionLabel21", noUpload}},
         false},
        {"an action that asks, the e-mail form, everything on",
         {{sPrefCustomFuseAction, zanth},
          {sPrefDoPrintQuilPackage, true},
          {sPrefSelectedEditableTextValue, QStringLiteral("1")},
          {sPrefSelectedEditableTextValue2, QStringLiteral("2")},
          {sPrefAutoLaunchChildProcess1, true}},
         {{"sectionLabel12", emailForm}, {"sectionLabel21", noUpload}},
         true},
        {"the action in any capitals",
         {{sPrefCustomFuseAction, QStringLiteral("UPLOAD.PT5")},
          {sPrefDoPrintQuilPackage, true},
          {sPrefSelectedEditableTextValue, QStringLiteral("1")},
          {sPrefSelectedEditableTextValue2, QStringLiteral("2")},
          {sPrefAutoLaunchChildProcess1, true}},
         {{"promptIfBlankEmailCheckBox", sendsWithoutAsking},
          {"sectionLabel12", emailForm},
          {"sectionLabel21", noUpload}},
         false},
        {"the pledge form, one slot never",
         {{sPrefCustomFuseAction, zanth},
          {sPrefStationFormKind, kStationFormKindPledge},
          {sPrefDoPrintQuilPackage, true},
          {sPrefSelectedEditableTextValue, QStringLiteral("Never")},
          {sPrefSelectedEditableTextValue2, QStringLiteral("2")},
          {sPrefAutoLaunchChildProcess1, true}},
         {{"promptIfBlankEmailCheckBox", pledgeNeverAsks},
          {"showOptInCheckBox", noOptIn},
          {"editableTextSlotComboBox", notSent},
          {"sectionLabel21", noUpload}},
         true},
        {"the pledge form without packages",
         {{sPrefCustomFuseAction, zanth},
          {sPrefStationFormKind, kStationFormKindPledge},
          {sPrefGenerateForWebFile, false},
          {sPrefDoPrintQuilPackage, true},
          {sPrefSelectedEditableTextValue, QStringLiteral("1")},
          {sPrefSelectedEditableTextValue2, QStringLiteral("2")},
          {sPrefAutoLaunchChildProcess1, true}},
         {{"promptIfBlankEmailCheckBox", pledgeNeverAsks},
          {"showOptInCheckBox", noOptIn},
          {"fuseActionComboBox", noPackage},
          {"entryJournalCheckBox", noPackage},
          {"sectionLabel21", noUpload}},
         true},
        // The e-mail form's blank-entry check still reads the action.
        {"the e-mail form without packages",
         {{sPrefCustomFuseAction, pt5},
          {sPrefGenerateForWebFile, false},
          {sPrefDoPrintQuilPackage, true},
          {sPrefSelectedEditableTextValue, QStringLiteral("1")},
          {sPrefSelectedEditableTextValue2, QStringLiteral("2")},
          {sPrefAutoLaunchChildProcess1, true}},
         {{"promptIfBlankEmailCheckBox", sendsWithoutAsking},
          {"entryJournalCheckBox", noPackage},
          {"sectionLabel12", emailForm},
          {"sectionLabel21", noUpload}},
         false},
    };
    // Two of the names are section labels: there one note speaks for a whole group of settings,
    // not for a single control.
    const QStringList controls = {
        "promptIfBlankEmailCheckBox", "showOptInCheckBox",     "fuseActionComboBox",
        "printCountSpinBox",          "sectionLabel12",        "editableTextSlotComboBox",
        "editableTextSlot2ComboBox",  "childProcessNameField", "sectionLabel21",
        "entryJournalCheckBox"};
    // Gathers the keys that any case sets, so that going back to the factory values misses none
    // and no case inherits from the one before.
    QSet<QString> changed;
    for (const Case &c : cases) {
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it)
            changed.insert(it.key());
    }
    window()->show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the factory settings, with the window open.
        for (const QString &key : changed)
            store().removeObjectForKey(key);
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it)
            store().setObject(it.value(), it.key());
        // Built from the notes that show and compared as a whole, so a note too many fails just
        // like one missing or wrongly worded.
        QMap<QString, QString> shown;
        for (const QString &name : controls) {
            QLabel *note = fController->noteFor(name);
            ASSERT_NE(note, nullptr) << name.toStdString();
            if (!note->isHidden())
                shown.insert(name, note->text());
        }
        EXPECT_EQ(shown, c.notes);
        EXPECT_EQ(find<QCheckBox>("promptIfBlankEmailCheckBox")->isEnabled(), c.promptEnabled);
    }
    // A note is one line: it never needs a height the page's layout does not give it.
    for (const QString &name : controls)
        EXPECT_FALSE(fController->noteFor(name)->wordWrap()) << name.toStdString();
}

// The regions the station offers for the mobile numbers are listed by name with their codes;
// filling the list stores nothing, the stored region is the one shown, and a code the list does
// not have is named in the note under it.
TEST_F(PreferencesWindowTest, TheMobileRegionsAreListedByNameAndAnUnlistedCodeIsNoted)
{
    auto *combo = find<QComboBox>("mobileRegionComboBox");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    // Sorted by name, not by code: "Germany (DE)" follows "France (FR)", and the United Kingdom
    // comes before the United States.
    EXPECT_EQ(items, (QStringList{"France (FR)", "Germany (DE)", "Netherlands (NL)",
                                  "United Kingdom (GB)", "United States (US)"}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("United States (US)"));
    // Filling a combo box changes its current entry, which must not be taken for a choice by the
    // operator and stored.
    EXPECT_FALSE(store().persistentDomain().contains(sPrefMobileRegion));

    store().setObject(QStringLiteral("DE"), sPrefMobileRegion);
    // Fills the list a second time, now with a region stored, to see that the choice survives the
    // clearing and refilling.
    fController->setMobileRegions(kMobileRegions);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Germany (DE)"));
    EXPECT_EQ(store().objectForKey(sPrefMobileRegion), QVariant(QStringLiteral("DE")));

    QLabel *note = fController->noteFor(QStringLiteral("mobileRegionComboBox"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());
    window()->show();
    store().setObject(QStringLiteral("XX"), sPrefMobileRegion);
    // No entry is selected for an unknown code, so the box doesn't pretend that another region is
    // set; the note names the code instead.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("\"XX\" is not in the list; a code the station does "
                                           "not know means US numbers."));
    store().setObject(QStringLiteral("NL"), sPrefMobileRegion);
    // The note goes away with the next listed code, while the window stays open.
    EXPECT_TRUE(note->isHidden());
}

// The pledge form's staff buttons, which a locked kiosk's form leaves out, are on the Pledge
// Texts page once the station gives its actions; loading is offered only when there is
// something to load.
TEST_F(PreferencesWindowTest, ThePledgeTextsPageOffersThePledgeFormsStaffButtons)
{
    const char *names[] = {"resetBrindleTextButton", "resetBrindleText2Button",
                           "loadPreviousBrindleInfoButton"};
    // Before the station has given its actions the buttons exist but are hidden.
    for (const char *name : names)
        EXPECT_TRUE(find<QPushButton>(name)->isHidden()) << name;

    QList<std::pair<QString, QObject *>> asked;
    // Makes a callback that records its own label with the sender it is given. The label is
    // captured by value, as the callback outlives this call.
    const auto action = [&asked](const char *what) {
        return [&asked, what](QObject *sender) {
            asked.append({QString::fromLatin1(what), sender});
        };
    };
    // The three actions go in the same order as the names above, which is what the comparison at
    // the end relies on.
    fController->setPledgeActions({action("reset 1"), action("reset 2"), action("load")});
    window()->show();
    auto *load = find<QPushButton>("loadPreviousBrindleInfoButton");
    // With nothing stored to load, the button is disabled and its note says why; storing an entry
    // enables it at once and hides the note.
    store().removeObjectForKey(sPrefPreviousBrindleInfo);
    EXPECT_FALSE(load->isEnabled());
    ASSERT_NE(fController->noteFor(QStringLiteral("loadPreviousBrindleInfoButton")), nullptr);
    EXPECT_EQ(fController->noteFor(QStringLiteral("loadPreviousBrindleInfoButton"))->text(),
              QStringLiteral("No previous entries are stored."));
    store().setObject(QVariantMap{{sPrefOwnersNameStringKey, QStringLiteral("Previous")}},
                      sPrefPreviousBrindleInfo);
    EXPECT_TRUE(load->isEnabled());
    EXPECT_TRUE(fController->noteFor(QStringLiteral("loadPreviousBrindleInfoButton"))->isHidden());

    for (const char *name : names) {
        auto *button = find<QPushButton>(name);
        showPageOf(button);
        // A click on a hidden button would still run its action, so being visible on its page is
        // checked first.
        ASSERT_TRUE(button->isVisible()) << name;
        button->click();
    }
    const QList<std::pair<QString, QObject *>> expected = {
        {QStringLiteral("reset 1"), find<QPushButton>(names[0])},
        {QStringLiteral("reset 2"), find<QPushButton>(names[1])},
        {QStringLiteral("load"), find<QPushButton>(names[2])}};
    // One comparison covers the number of calls, their order and that each action got its own
    // button as sender.
    EXPECT_EQ(asked, expected);
}
