/*
 * Checks a borderless window's flags and look, a window that accepts the focus even when its flags
 * refuse it, and a controller that ends dialogs. The controller tests pass closeWindow a button
 * carrying a number in its "tag" property and expect that number as the dialog's result. The
 * dialog ended is the topmost modal one or, where none is modal, the one that holds the sender or
 * ibButtonsView. Without a dialog, the call only leaves a diagnostic line.
 */
#include "windows/QuilNSViewController.h"
#include "windows/RENVIX_Window.h"
#include "windows/borderlessWindow.h"

#include "common/TestSupport.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(BorderlessWindowTest, IsAFramelessDarkGreyWindowAtTheNormalLevel)
{
    borderlessWindow window(QRect(40, 50, 320, 200), Qt::WindowStaysOnTopHint);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The native window's flags are checked besides the widget's, since they are what the platform
    // acts on.
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    EXPECT_EQ(window.geometry(), QRect(40, 50, 320, 200));
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    EXPECT_FALSE(window.fCanDragWindow);
    // What a person sees where nothing is drawn on it.
    EXPECT_EQ(window.grab().toImage().pixelColor(10, 10), QColor(85, 85, 85));
}

TEST(RenvixWindowTest, TakesTheFocusEvenWhenAskedNotTo)
{
    const Qt::WindowFlags refusing = Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    struct Case
    {
        const char *name;
        bool flagsAfterCreation;
    };
    for (const Case c : {Case{"AtCreation", false}, Case{"SetLater", true}}) {
        SCOPED_TRACE(c.name);
        auto window =
            std::make_unique<RENVIX_Window>(nullptr, c.flagsAfterCreation ? Qt::Window : refusing);
        if (c.flagsAfterCreation) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            // setWindowFlags hides a visible window, so the show() below is needed in this case
            // too.
            window->setWindowFlags(window->windowFlags() | refusing);
        }
        EXPECT_TRUE(window->canBecomeKeyWindow());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
}

class CloseWindowTest : public ::testing::Test
{
protected:
    QuilNSViewController fController;

    static std::unique_ptr<QPushButton> buttonWithTag(int tag, QWidget *parent = nullptr)
    {
        auto button = std::make_unique<QPushButton>(QStringLiteral("Done"), parent);
        button->setProperty("tag", tag);
        return button;
    }
};

TEST_F(CloseWindowTest, EndsTheModalDialogWithTheSendersTag)
{
    for (const int tag : {0, 1, 1002, -1, -500}) {
        SCOPED_TRACE(tag);
        DiagnosticCapture diagnostics;
        QDialog dialog;
        auto button = buttonWithTag(tag);
        // exec() blocks in its own event loop, so the closing is queued beforehand and runs once
        // that loop turns.
        QTimer::singleShot(0, &dialog, [&] { fController.closeWindow(button.get()); });
        EXPECT_EQ(dialog.exec(), tag);
        EXPECT_EQ(diagnostics.contains(QStringLiteral("-500")), tag == -500);
    }
}

TEST_F(CloseWindowTest, EndsTheTopmostOfTwoModalDialogs)
{
    QDialog outer;
    QDialog inner(&outer);
    auto button = buttonWithTag(7);
    int innerResult = 0;
    // The inner dialog's loop runs inside a timer call of the outer one's. closeWindow gives 7 to
    // the inner dialog, and only after that is done(3) queued, so a 3 from the outer shows that
    // the tag did not reach it.
    QTimer::singleShot(0, &outer, [&] {
        QTimer::singleShot(0, &inner, [&] { fController.closeWindow(button.get()); });
        innerResult = inner.exec();
        QTimer::singleShot(0, &outer, [&] { outer.done(3); });
    });
    EXPECT_EQ(outer.exec(), 3);
    EXPECT_EQ(innerResult, 7);
}

TEST_F(CloseWindowTest, EndsAWindowModalSheetOpenedOverAWindow)
{
    QWidget window;
    window.show();
    auto *sheet = new QDialog(&window);
    // Declared after the window and so destroyed before it; the button leaves its parent then, and
    // the sheet does not delete it a second time.
    auto button = buttonWithTag(1001, sheet);
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->open();
    fController.closeWindow(button.get());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1001);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CloseWindowTest, WithoutAModalDialogEndsTheDialogOfTheSenderOrOfTheView)
{
    QDialog holder;
    auto button = buttonWithTag(5, &holder);
    holder.show();
    fController.closeWindow(button.get());
    EXPECT_EQ(holder.result(), 5);
    EXPECT_FALSE(holder.isVisible());

    QDialog viewHolder;
    auto *view = new QWidget(&viewHolder);
    fController.ibButtonsView = view;
    viewHolder.show();
    auto loose = buttonWithTag(6);
    // The loose button has no parent, so only ibButtonsView leads to a dialog here.
    fController.closeWindow(loose.get());
    EXPECT_EQ(viewHolder.result(), 6);
}

TEST_F(CloseWindowTest, WithNoDialogAtAllOnlyReports)
{
    DiagnosticCapture diagnostics;
    auto loose = buttonWithTag(1);
    fController.closeWindow(loose.get());
    fController.closeWindow(nullptr);
    // One line for each call, the one with a null sender included.
    EXPECT_EQ(diagnostics.lines().size(), 2);
}

} // namespace
