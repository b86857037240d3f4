// The guest's turn around the form, as guests go through it: the confirmation that the entry went
// out (and what it says when the entry could be kept nowhere), and the idle reset for a guest who
// walked away. A second of the turn lasts less in these tests (setSecondForTesting), though long
// enough for a busy machine to see each state it checks.

#include "StationFixture.h"

#include "logging/AppPaths.h"
#include "package/PackageFixtures.h"
#include "package/PackageWriter.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"
#include "station/PhotoView.h"
#include "station/SentConfirmationView.h"
#include "station/StationWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

const QString kStillThere = QStringLiteral("Still there?");

class GuestTurnTest : public StationFixture
{
protected:
    // second: how long a second of the turn lasts in the row.
    void start(std::chrono::milliseconds second)
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        store().setObject(QStringLiteral("customapps.zanth"), sPrefCustomFuseAction);
        store().setBool(false, sPrefMustConfirmEmail);
        fPhoto = PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_47.jpg")),
                                               PackageFixtures::jpegWithOrientation(800, 600, 1));
        launch();
        controller().setSecondForTesting(second);
        handOff(QStringLiteral("47"), fPhoto);
        ASSERT_TRUE(waitForIntake(fPhoto));
        clearDiagnostics();
        fCenter.clearPosted();
    }
    void SetUp() override {}

    SentConfirmationView *confirmation() { return window().findChild<SentConfirmationView *>(); }
    bool confirmationOnShow()
    {
        SentConfirmationView *view = confirmation();
        return view && view->isVisible();
    }

    QString fPhoto;
};

// After a submit the guest sees, for "prefThankYouSeconds", the photo and where it goes, on the
// whole window; then the station hides. The form is already cleared for the next guest behind it,
// and the answer has gone out. Off (0), the station hides at once. An entry that waits to be
// written is as good as sent for the guest; when its folder is gone, the page for staff comes
// after the confirmation.
TEST_F(GuestTurnTest, ASentEntryIsConfirmedWithThePhotoAndItsAddressBeforeTheStationHides)
{
    enum class Folder { Usable, Gone, DayBlocked };
    struct Case
    {
        const char *name;
        int seconds;
        QVariant email;
        QVariant mobile;
        Folder folder;
        QString detail;
        // The answer has an entry to send (an address, here): a mobile number never travels.
        bool answered = true;
    };
    const Case cases[] = {
        {"an address", 1, QStringLiteral(" Alex.Morgan@Example.com"), QVariant(), Folder::Usable,
         QStringLiteral("On its way to alex.morgan@example.com")},
        {"a mobile number only", 1, QString(), QStringLiteral("555 123 4567"), Folder::Usable,
         QStringLiteral("On its way to 5551234567"), false},
        {"the folder gone: the entry waits", 1, QStringLiteral("guest@example.com"), QVariant(),
         Folder::Gone, QStringLiteral("On its way to guest@example.com")},
        {"the day's folder unwritable: the entry waits", 1, QStringLiteral("guest@example.com"),
         QVariant(), Folder::DayBlocked, QStringLiteral("On its way to guest@example.com")},
        {"off", 0, QStringLiteral("guest@example.com"), QVariant(), Folder::Usable, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(1000ms);
        store().setInteger(c.seconds, sPrefThankYouSeconds);
        store().setObject(c.email, sPrefEmailStringKey);
        store().setObject(c.mobile, sPrefMobileStringKey);
        const QString day = getDailyFolderPathForForWebUploadFolder();
        // The rows share one state folder.
        const int waiting = controller().packageRetry().queue().waitingCount();
        if (c.folder == Folder::Gone) {
            ASSERT_TRUE(QDir(webFolder()).removeRecursively());
        } else if (c.folder == Folder::DayBlocked) {
            // A file in the place of the day's folder: every write into it fails, also as root.
            QDir(day).removeRecursively();
            ASSERT_TRUE(TestSupport::writeFile(day, "in the way"));
        }
        window().submitButton()->click();
        waitForSubmit();
        EXPECT_EQ(answers().size(), c.answered ? 1 : 0);
        if (c.seconds == 0) {
            EXPECT_FALSE(confirmationOnShow());
            EXPECT_FALSE(controller().sentConfirmationOnShow());
            EXPECT_FALSE(window().isVisible());
            TearDown();
            continue;
        }
        ASSERT_TRUE(controller().sentConfirmationOnShow());
        ASSERT_TRUE(confirmationOnShow());
        EXPECT_EQ(confirmation()->geometry(), window().rect());
        EXPECT_EQ(confirmation()->headingText(), QStringLiteral("Thank you!"));
        EXPECT_EQ(confirmation()->detailText(), c.detail);
        auto *photo = confirmation()->findChild<PhotoView *>();
        ASSERT_NE(photo, nullptr);
        EXPECT_TRUE(photo->isVisible());
        EXPECT_FALSE(photo->pixmap().isNull());
        EXPECT_TRUE(fDiagnostics.contains(
            QStringLiteral("Sent confirmation on show: Thank you! | ") + c.detail));
        // The guest's photo stays on the confirmation only: the form behind it is cleared, and
        // takes no typing meanwhile.
        EXPECT_TRUE(window().isVisible());
        EXPECT_TRUE(window().photoView()->pixmap().isNull());
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        EXPECT_FALSE(store().objectForKey(sPrefCustomerIdKey).isValid());
        EXPECT_FALSE(window().emailField()->isEnabled());
        EXPECT_TRUE(alertsShown().isEmpty());

        if (c.folder == Folder::Gone) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !controller().sentConfirmationOnShow(); }, 10000));
            // No hide: the missing-folder page and its alert are there for staff.
            EXPECT_TRUE(window().isVisible());
            EXPECT_EQ(window().tabView()->currentIndex(), 1);
            EXPECT_EQ(alertsShown(),
                      QStringList{QStringLiteral("ALERT - Missing Required Folder(s).")});
            EXPECT_EQ(controller().packageRetry().queue().waitingCount(), waiting + 1);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window().isVisible(); }, 10000));
            EXPECT_FALSE(confirmationOnShow());
            if (c.folder == Folder::DayBlocked) {
                EXPECT_EQ(controller().packageRetry().queue().waitingCount(), waiting + 1);
                QFile::remove(day);
            } else {
                EXPECT_EQ(packages().size(), 1);
            }
            // The next guest finds the form open again.
            EXPECT_TRUE(window().emailField()->isEnabled());
        }
        TearDown();
    }
}

// A hand-off while the confirmation is on show starts the next guest's turn at once: the
// confirmation goes, the station stays, and it never hides on the new guest later.
TEST_F(GuestTurnTest, AHandOffDuringTheConfirmationStartsTheNextTurnAtOnce)
{
    start(500ms);
    store().setInteger(3, sPrefThankYouSeconds);
    store().setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
    window().submitButton()->click();
    waitForSubmit();
    ASSERT_TRUE(controller().sentConfirmationOnShow());

    const QString next = PackageFixtures::writeFixture(
        tempPath(QStringLiteral("IMG_48.jpg")), PackageFixtures::jpegWithOrientation(600, 800, 1));
    handOff(QStringLiteral("48"), next);
    EXPECT_FALSE(controller().sentConfirmationOnShow());
    EXPECT_FALSE(confirmationOnShow());
    ASSERT_TRUE(waitForIntake(next));
    EXPECT_TRUE(window().emailField()->isEnabled());
    EXPECT_TRUE(window().submitButton()->isEnabled());
    EXPECT_TRUE(fDiagnostics.contains(QStringLiteral("Sent confirmation closed")));
    // Longer than the confirmation would have lasted.
    QTest::qWait(2000);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("48"));
}

// An entry that could be kept nowhere is not "on its way": the guest is told so over the photo
// and address, which stay until staff answer the alert; the station does not hide.
TEST_F(GuestTurnTest, AnEntryKeptNowhereSaysSoInsteadAndStaysUntilAnswered)
{
    start(50ms);
    store().setInteger(1, sPrefThankYouSeconds);
    ASSERT_NO_FATAL_FAILURE(blockEveryPlaceForTheEntry());
    store().setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
    window().submitButton()->click();
    waitForSubmit();
    expectAlerts({QStringLiteral("Sorry, your entry could not be saved.")},
                 QStringLiteral("Please see a member of staff before you leave."), 1);
    ASSERT_TRUE(confirmationOnShow());
    EXPECT_EQ(confirmation()->headingText(),
              QStringLiteral("Sorry, your entry could not be saved."));
    EXPECT_EQ(confirmation()->detailText(),
              QStringLiteral("Please see a member of staff before you leave. guest@example.com"));
    // The alert comes over the confirmation, and nothing hides it meanwhile.
    EXPECT_TRUE(visibleSheet()->isVisible());
    QTest::qWait(200);
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(confirmationOnShow());
    EXPECT_EQ(answers().size(), 1);

    answerSheet(QStringLiteral("OK"));
    EXPECT_FALSE(confirmationOnShow());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(controller().packageRetry().unsavedCount(), 1);
    QFile::remove(AppPaths::stateFolder());
    QFile::remove(getDailyFolderPathForForWebUploadFolder());
}

// After "prefIdleResetSeconds" without a touch or a key, a form that holds text asks "Still
// there?" with a ten-second countdown; nobody answering clears the fields as clearAllFields does
// but keeps the photo, so the next guest finds an empty form for the same photo. "I'm still here"
// keeps everything. Never while another question waits, during a submit, on an empty form, or
// when switched off.
TEST_F(GuestTurnTest, AnIdleFormAsksStillThereAndIsClearedWhenNobodyAnswers)
{
    enum class Row { NobodyAnswers, GoesOn, EmptyForm, SheetWaits, Submitting, Off };
    struct Case
    {
        const char *name;
        Row row;
    };
    const Case cases[] = {
        {"nobody answers", Row::NobodyAnswers}, {"the guest goes on", Row::GoesOn},
        {"an empty form", Row::EmptyForm},      {"a question waits", Row::SheetWaits},
        {"a submit writes", Row::Submitting},   {"switched off", Row::Off},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(100ms);
        store().setInteger(c.row == Row::Off ? 0 : 5, sPrefIdleResetSeconds);
        store().setBool(true, sPrefShowOptInCheckbox);
        if (c.row != Row::EmptyForm) {
            QTest::keyClicks(window().emailField(), QStringLiteral("alex.mor"));
            store().setObject(QStringLiteral("5551234567"), sPrefMobileStringKey);
            store().setBool(true, sPrefOptInValue);
        }
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> writing = false;
        if (c.row == Row::SheetWaits) {
            // The address is refused: its alert waits for the guest.
            window().submitButton()->click();
            ASSERT_NE(visibleSheet(), nullptr);
        } else if (c.row == Row::Submitting) {
            store().setObject(QStringLiteral("alex.morgan@example.com"), sPrefEmailStringKey);
            controller().setSubmitWriteHookForTesting([released, &writing] {
                writing = true;
                released.wait_for(std::chrono::seconds(20));
            });
            window().submitButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return writing.load(); }, 10000));
        }

        const bool asks = c.row == Row::NobodyAnswers || c.row == Row::GoesOn;
        if (!asks) {
            // Longer than the idle time and its countdown together.
            QTest::qWait(2000);
            EXPECT_FALSE(controller().idlePromptOnShow());
            EXPECT_FALSE(alertsShown().contains(kStillThere));
            if (c.row == Row::Submitting) {
                release.set_value();
                waitForSubmit();
            } else if (c.row != Row::EmptyForm) {
                EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("alex.mor"));
            }
            TearDown();
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idlePromptOnShow(); }, 10000));
        QMessageBox *prompt = visibleSheet();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->text(), kStillThere);
        EXPECT_TRUE(prompt->informativeText().contains(QStringLiteral(" seconds.")))
            << prompt->informativeText().toStdString();
        if (c.row == Row::GoesOn) {
            answerSheet(QStringLiteral("I'm still here"));
            EXPECT_FALSE(controller().idlePromptOnShow());
            EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("alex.mor"));
            EXPECT_EQ(store().stringForKey(sPrefMobileStringKey), QStringLiteral("5551234567"));
            TearDown();
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().idlePromptOnShow(); }, 10000));
        EXPECT_EQ(visibleSheet(), nullptr);
        // The fields as clearAllFields leaves them; the photo and its hand-off stay.
        EXPECT_EQ(store().objectForKey(sPrefEmailStringKey), QVariant(QString()));
        EXPECT_EQ(store().objectForKey(sPrefConfirmEmailStringKey), QVariant(QString()));
        EXPECT_EQ(store().objectForKey(sPrefOwnersNameStringKey), QVariant(QString()));
        EXPECT_FALSE(store().objectForKey(sPrefMobileStringKey).isValid());
        EXPECT_FALSE(store().objectForKey(sPrefOptInValue).isValid());
        EXPECT_EQ(window().emailField()->text(), QString());
        EXPECT_EQ(store().stringForKey(sPrefCustomerIdKey), QStringLiteral("47"));
        EXPECT_EQ(store().stringForKey(sPrefNSImagePathKey), fPhoto);
        EXPECT_FALSE(window().photoView()->pixmap().isNull());
        EXPECT_TRUE(window().isVisible());
        EXPECT_TRUE(window().submitButton()->isEnabled());
        EXPECT_TRUE(answers().isEmpty());
        TearDown();
    }
}

// The countdown counts down the seconds on the prompt, and a key in the window is the guest
// going on as much as the button is.
TEST_F(GuestTurnTest, TheCountdownShowsTheSecondsLeftAndAKeyGoesOn)
{
    start(100ms);
    store().setInteger(2, sPrefIdleResetSeconds);
    QTest::keyClicks(window().emailField(), QStringLiteral("alex.mor"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idlePromptOnShow(); }, 10000));
    QMessageBox *prompt = visibleSheet();
    ASSERT_NE(prompt, nullptr);
    const int first = controller().idleSecondsLeft();
    EXPECT_LE(first, NorvaleWindowController::kIdleCountdownSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idleSecondsLeft() < first; }, 10000));
    const int left = controller().idleSecondsLeft();
    EXPECT_EQ(prompt->informativeText(),
              QStringLiteral("The form will be cleared for the next guest in %1 second%2.")
                  .arg(left)
                  .arg(left == 1 ? QString() : QStringLiteral("s")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift);
    EXPECT_FALSE(controller().idlePromptOnShow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleSheet(); }, 5000));
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("alex.mor"));
}

} // namespace

namespace {

// A hand-off while "Still there?" is on show is the next turn: the question goes without clearing
// anything, and the idle time starts again.
TEST_F(GuestTurnTest, AHandOffEndsStillThereWithoutClearing)
{
    start(100ms);
    store().setInteger(2, sPrefIdleResetSeconds);
    QTest::keyClicks(window().emailField(), QStringLiteral("alex.mor"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idlePromptOnShow(); }, 10000));
    handOff(QStringLiteral("48"), fPhoto);
    EXPECT_FALSE(controller().idlePromptOnShow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleSheet(); }, 5000));
    EXPECT_EQ(store().stringForKey(sPrefEmailStringKey), QStringLiteral("alex.mor"));
    ASSERT_TRUE(waitForIntake(fPhoto));
    // Still idle after it: asked again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idlePromptOnShow(); }, 10000));
}

// The pledge form's list: each address of it, in the order it was checked.
TEST_F(GuestTurnTest, ThePledgeFormsConfirmationNamesEachAddressOfItsList)
{
    start(1000ms);
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    store().setInteger(1, sPrefThankYouSeconds);
    store().setObject(QStringLiteral("Alex Morgan"), sPrefOwnersNameStringKey);
    store().setObject(QStringLiteral("Owner"), sPrefOwnershipTypeStringKey);
    store().setObject(QStringLiteral("3 years"), sPrefOwnershipLengthStringKey);
    store().setObject(QStringLiteral("Walk daily"), sPrefOwnersPledgeStringKey);
    store().setObject(QStringLiteral("Sam@Example.com, alex@example.com"), sPrefEmailStringKey);
    window().submitButtonForBrindle()->click();
    waitForSubmit();
    ASSERT_TRUE(confirmationOnShow());
    EXPECT_EQ(confirmation()->detailText(),
              QStringLiteral("On its way to alex@example.com, sam@example.com"));
    EXPECT_EQ(store().objectForKey(sPrefOwnersNameStringKey), QVariant(QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().isVisible(); }, 10000));
}

// On a portrait kiosk screen (and the landscape one) the confirmation's texts are whole: a long
// address is shortened in its middle, a long list ends in "and N more", the card stays on the
// screen.
class PortraitGuestTurnTest : public GuestTurnTest
{
};

void expectConfirmationWhole(SentConfirmationView *view, const QRect &window)
{
    ASSERT_NE(view, nullptr);
    auto *card = view->findChild<QWidget *>(QStringLiteral("sentCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(window.contains(QRect(card->mapTo(view, QPoint(0, 0)), card->size())));
    for (QLabel *label : card->findChildren<QLabel *>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(card->rect().contains(label->geometry()));
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        else
            EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_GE(label->height(), label->sizeHint().height());
    }
}

TEST_F(PortraitGuestTurnTest, TheConfirmationsTextsAreWholeOnAPortraitScreen)
{
    start(1000ms);
    store().setObject(kStationFormKindPledge, sPrefStationFormKind);
    store().setInteger(5, sPrefThankYouSeconds);
    QStringList list;
    for (int i = 0; i < 6; ++i)
        list.append(
            QStringLiteral("guest.number.%1.with.a.long.name@example-events-gallery.com").arg(i));
    store().setObject(QStringLiteral("Alex Morgan"), sPrefOwnersNameStringKey);
    store().setObject(QStringLiteral("Owner"), sPrefOwnershipTypeStringKey);
    store().setObject(QStringLiteral("3 years"), sPrefOwnershipLengthStringKey);
    store().setObject(QStringLiteral("Walk daily"), sPrefOwnersPledgeStringKey);
    store().setObject(list.join(u','), sPrefEmailStringKey);
    store().setBool(false, sPrefTypoRescue);
    window().submitButtonForBrindle()->click();
    waitForSubmit();
    ASSERT_TRUE(confirmationOnShow());
    expectConfirmationWhole(confirmation(), window().rect());
    auto *addresses = confirmation()->findChild<QLabel *>(QStringLiteral("sentAddresses"));
    ASSERT_NE(addresses, nullptr);
    EXPECT_TRUE(addresses->text().endsWith(QStringLiteral("and 2 more")))
        << addresses->text().toStdString();
}

} // namespace

namespace {

// "Still there?" keeps its texts whole while it counts down, on a portrait screen with the
// on-screen keyboard (the form drawn smaller): each new count is laid out again, never cut.
TEST_F(PortraitGuestTurnTest, StillThereKeepsItsTextsWholeAsItCountsDown)
{
    start(200ms);
    store().setObject(QStringLiteral("on"), sPrefOnScreenKeyboard);
    store().setInteger(1, sPrefIdleResetSeconds);
    QTest::keyClicks(window().emailField(), QStringLiteral("alex.mor"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().idlePromptOnShow(); }, 10000));
    const int first = controller().idleSecondsLeft();
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "after a count" : "as it shows");
        if (counted) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return controller().idleSecondsLeft() < first; }, 10000));
        }
        QApplication::processEvents();
        QMessageBox *sheet = visibleSheet();
        ASSERT_NE(sheet, nullptr);
        const QRect inWindow(sheet->mapTo(&window(), QPoint(0, 0)), sheet->size());
        EXPECT_TRUE(window().rect().contains(inWindow));
        for (const QLabel *label : sheet->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_TRUE(sheet->rect().contains(label->geometry())) << "the label is cut off";
            EXPECT_GE(label->width(), label->minimumSizeHint().width());
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
}

} // namespace
