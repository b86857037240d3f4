// The station window as a screen reader, a guest with only a keyboard and a guest at arm's
// length meet it: names and descriptions, the Tab order, keys on buttons and alerts, the
// contrast of every text and font sizes that follow the screen's density.

#include "StationFixture.h"

#include "common/AccessibilityChecks.h"
#include "package/PackageFixtures.h"
#include "settings/Preferences.h"
#include "station/PhotoView.h"
#include "station/StationWindow.h"
#include "windows/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include <iostream>

using namespace AccessibilityChecks;

namespace {

// What the guest can see of the station: the e-mail form, the pledge form, the folder page.
enum class Page { EmailForm, PledgeForm, FolderPage };

const char *pageName(Page page)
{
    switch (page) {
    case Page::EmailForm:
        return "e-mail form";
    case Page::PledgeForm:
        return "pledge form";
    case Page::FolderPage:
        return "folder page";
    }
    return "";
}

class StationAccessibilityTest : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Every optional control on show.
        store().setBool(true, sPrefMustConfirmEmail);
        store().setBool(true, sPrefShowOptInCheckbox);
        launch();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().emailField()->hasFocus(); }, 5000));
    }

    // A guest's photo with a customer number, so the mobile field and the submit button are on.
    void handOverPhoto()
    {
        const QString photo =
            PackageFixtures::writeFixture(tempPath(QStringLiteral("IMG_7.jpg")),
                                          PackageFixtures::jpegWithOrientation(800, 600, 1));
        handOff(QStringLiteral("47"), photo);
        ASSERT_TRUE(waitForIntake(photo));
    }

    void show(Page page)
    {
        store().setObject(page == Page::PledgeForm ? kStationFormKindPledge : kStationFormKindEmail,
                          sPrefStationFormKind);
        window().tabView()->setCurrentIndex(page == Page::FolderPage ? 1 : 0);
        QApplication::processEvents();
        ASSERT_TRUE(window().isActiveWindow());
    }

    QWidget *control(const char *name)
    {
        return window().findChild<QWidget *>(QLatin1String(name));
    }
};

} // namespace

TEST_F(StationAccessibilityTest, EveryControlOfEveryPageHasANameAndADescription)
{
    handOverPhoto();
    for (const Page page : {Page::EmailForm, Page::PledgeForm, Page::FolderPage}) {
        SCOPED_TRACE(pageName(page));
        show(page);
        EXPECT_FALSE(reachableControls(&window()).isEmpty());
        EXPECT_EQ(unnamedControls(&window()), QStringList());
    }
    // The photo takes no focus but is what the guest is asked about.
    QAccessibleInterface *photo = QAccessible::queryAccessibleInterface(window().photoView());
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->text(QAccessible::Name), QStringLiteral("Your photo"));
    EXPECT_FALSE(photo->text(QAccessible::Description).isEmpty());
}

TEST_F(StationAccessibilityTest, TabWalksEachPageInReadingOrder)
{
    // Printing on, so "Don't print" is among the buttons.
    store().setBool(true, sPrefDoPrintQuilPackage);
    handOverPhoto();
    struct Case
    {
        Page page;
        const char *first;
        QStringList order;
    };
    const Case cases[] = {
        // The fields first, so a guest reaches "Send my photo" quickly; the clear buttons last.
        {Page::EmailForm,
         "ibEmailTextField",
         {"ibEmailTextField", "ibConfirmEmailTextField", "ibMobileTextField", "ibOptInCheckBox",
          "ibSubmitButton", "ibContinueWithoutEmailButton", "ibDontPrintButton", "ibCancelButton",
          "ibClearEmailButton", "ibClearConfirmEmailButton"}},
        // Row by row, left to right; the staff buttons are not on a locked kiosk's form.
        {Page::PledgeForm,
         "ibOwnersNameTextField",
         {"ibOwnersNameTextField", "ibOwnershipTypeTextField", "ibOwnershipLengthTextField",
          "ibBrindleMobileTextField", "ibOwnersPledgeTextField", "ibBrindleEmailTextField",
          "ibBrindleConfirmEmailTextField", "ibSubmitButtonForBrindle",
          "ibClearCurrentBrindleInfoButton", "ibCancelButtonForBrindle"}},
        {Page::FolderPage,
         "ibChangeForWebFolderButton",
         {"ibChangeForWebFolderButton", "ibRevealForWebFolderButton"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(pageName(c.page));
        show(c.page);
        control(c.first)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(tabWalk(&window()), c.order);
    }
}

TEST_F(StationAccessibilityTest, ReturnEnterAndSpacePressTheFocusedButtonOnly)
{
    handOverPhoto();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // QTest::toString() hands over a new[] buffer.
        const std::unique_ptr<char[]> keyName(QTest::toString(key));
        SCOPED_TRACE(keyName.get());
        store().setObject(QStringLiteral("guest@example.com"), sPrefEmailStringKey);
        window().clearEmailButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window().clearEmailButton(), key);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return store().stringForKey(sPrefEmailStringKey).isEmpty(); }, 2000));
        // The clear button clears; it does not send the form.
        EXPECT_TRUE(answers().isEmpty());
        EXPECT_TRUE(window().isVisible());
    }
}

TEST_F(StationAccessibilityTest, AnAlertIsAnsweredWithTabAndReturnOrWithEscape)
{
    handOverPhoto();
    show(Page::PledgeForm);
    // "Clear my entries" asks first, with "Cancel" as the default answer.
    struct Case
    {
        const char *how;
        QList<Qt::Key> keys;
        bool cleared;
    };
    const Case cases[] = {
        {"Return takes the default answer", {Qt::Key_Return}, false},
        {"Escape cancels", {Qt::Key_Escape}, false},
        {"Tab then Return takes the other answer", {Qt::Key_Tab, Qt::Key_Return}, true},
        {"Tab then Space takes the other answer", {Qt::Key_Tab, Qt::Key_Space}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        store().setObject(QStringLiteral("Rex"), sPrefOwnersNameStringKey);
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().isActiveWindow(); }, 2000));
        window().clearCurrentBrindleInfoButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window().clearCurrentBrindleInfoButton(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleSheet() != nullptr; }, 2000));
        QMessageBox *sheet = visibleSheet();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
        for (const Qt::Key key : c.keys)
            QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return visibleSheet() == nullptr; }, 2000));
        EXPECT_EQ(store().stringForKey(sPrefOwnersNameStringKey).isEmpty(), c.cleared);
    }
}

TEST_F(StationAccessibilityTest, EveryTextReadsAtLeastFourAndAHalfToOneInEveryState)
{
    QList<TextContrast> rows;
    // Before the photo: the mobile field and the submit buttons are off.
    for (const Page page : {Page::EmailForm, Page::PledgeForm}) {
        show(page);
        rows += paintedContrasts(&window(), QStringLiteral("no photo"));
    }
    rows += paintedContrast(window().photoView(), QStringLiteral("no photo"));
    handOverPhoto();
    for (const Page page : {Page::EmailForm, Page::PledgeForm, Page::FolderPage}) {
        show(page);
        rows += paintedContrasts(&window(), QStringLiteral("normal"));
        for (QWidget *widget : reachableControls(&window())) {
            widget->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            if (showsText(widget))
                rows += paintedContrast(widget, QStringLiteral("focus"));
            if (auto *button = qobject_cast<QPushButton *>(widget)) {
                button->setDown(true);
                rows += paintedContrast(widget, QStringLiteral("pressed"));
                button->setDown(false);
            }
        }
    }
    // An alert, with its default and its other button.
    show(Page::EmailForm);
    store().setObject(QStringLiteral("not an address"), sPrefEmailStringKey);
    window().submitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleSheet() != nullptr; }, 2000));
    rows += paintedContrasts(visibleSheet(), QStringLiteral("alert"));
    for (QAbstractButton *button : visibleSheet()->buttons()) {
        button->setFocus(Qt::TabFocusReason);
        rows += paintedContrast(button, QStringLiteral("alert focus"));
    }

    ASSERT_GT(rows.size(), 60);
    QList<TextContrast> failing;
    for (const TextContrast &row : rows) {
        if (row.ratio < Accessibility::kMinimumTextContrast)
            failing.append(row);
    }
    if (qEnvironmentVariableIsSet("QUIL_CONTRAST_TABLE"))
        std::cout << contrastTable(rows).toStdString();
    EXPECT_TRUE(failing.isEmpty()) << contrastTable(failing).toStdString() << "of\n"
                                   << contrastTable(rows).toStdString();
}

TEST_F(StationAccessibilityTest, TextIsSizedInPointsAndLooksAsDesignedAtNinetySixDotsPerInch)
{
    handOverPhoto();
    ASSERT_EQ(window().logicalDpiY(), 96);
    // Sizes in points follow the screen's density; pixels would not.
    for (const Page page : {Page::EmailForm, Page::PledgeForm, Page::FolderPage}) {
        SCOPED_TRACE(pageName(page));
        show(page);
        for (QWidget *widget : window().findChildren<QWidget *>()) {
            if (widget->isVisible() && showsText(widget)) {
                EXPECT_EQ(widget->font().pixelSize(), -1) << widget->objectName().toStdString();
            }
        }
    }
    // The kiosk screen at 96 dots per inch shows the sizes the form was laid out with.
    struct Case
    {
        const char *name;
        int pixels;
    };
    const Case sizes[] = {{"headingLabel", 48},
                          {"introLabel", 27},
                          {"emailLabel", 26},
                          {"ibEmailTextField", 32},
                          {"ibSubmitButton", 36},
                          {"ibCancelButton", 25},
                          {"ibClearEmailButton", 24},
                          {"ibOptInCheckBox", 26},
                          {"ibOwnersPledgeTextField", 30},
                          {"ibResetBrindleTextButton", 20}};
    for (const Case &c : sizes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFontInfo(control(c.name)->font()).pixelSize(), c.pixels);
    }
}
