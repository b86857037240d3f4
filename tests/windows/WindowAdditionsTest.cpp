/*
 * Checks that a window can be placed on a chosen screen, made to fill the main one, brought back
 * to the front and faded out before it closes. The placement tests share checkMoves and checkFill,
 * and those that need three screens or none skip themselves elsewhere. The fade tests attach a
 * CountingDelegate, which is asked before each step, and read the course of the fade from its
 * notes. Where nothing should happen, a second fading window serves as a clock that shows enough
 * time has passed.
 */
#include "windows/WindowAdditions.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Without a frame, geometry() covers the whole window and can equal a screen's rectangle exactly.
// NoScreenTest repeats the rectangle set here and must change with it.
std::unique_ptr<QWidget> frameless()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(20, 30, 200, 100);
    return window;
}

struct Move
{
    const char *name;
    void (*move)(QWidget *);
    // Index into QGuiApplication::screens() of the screen the move should end on. With one screen
    // both moves give 0; with three the external one gives 1.
    qsizetype screenWithOne;
    qsizetype screenWithThree;
};

const Move kMoves[] = {
    {"MainMonitor", &WindowAdditions::moveToMainMonitor, 0, 0},
    {"ExternalMonitor", &WindowAdditions::moveToExternalMonitor, 0, 1},
};

// Moves a window not yet on screen and one on screen, and checks where each ends up.
void checkMoves(qsizetype Move::*expectedScreen)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const Move &m : kMoves) {
        for (const bool shownFirst : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (shownFirst ? " shown first" : " not yet shown"));
            auto window = frameless();
            if (shownFirst) {
                window->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            }
            m.move(window.get());
            window->show();
            QScreen *expected = screens.at(m.*expectedScreen);
            // The moves stop at availableGeometry(), which leaves out panels and taskbars, whereas
            // checkFill compares with the full geometry(). The rectangle must be right at once,
            // but screen() may follow later.
            EXPECT_EQ(window->geometry(), expected->availableGeometry());
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->screen() == expected; }, 5000));
        }
    }
}

TEST(WindowPlacementTest, OnOneScreenBothMovesFillIt)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    checkMoves(&Move::screenWithOne);
}

// Run by ctest under an offscreen platform configured with three screens.
TEST(ThreeScreensTest, MainMonitorIsTheFirstAndExternalMonitorTheSecond)
{
    if (QGuiApplication::screens().size() != 3)
        GTEST_SKIP() << "needs the three-screen platform configuration (ctest -R three-screens)";
    checkMoves(&Move::screenWithThree);
}

// Fills the main screen from elsewhere (the last screen), with the window not yet on screen and
// on screen, and checks that it stays so across a hide and a show.
void checkFill()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *main = QGuiApplication::primaryScreen();
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "shown first" : "not yet shown");
        auto window = frameless();
        window->setGeometry(
            QRect(screens.last()->geometry().topLeft() + QPoint(10, 10), QSize(200, 100)));
        if (shownFirst) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        WindowAdditions::fillMainMonitor(window.get());
        for (int showing = 0; showing < 2; ++showing) {
            SCOPED_TRACE(showing == 0 ? "first showing" : "shown again after a hide");
            window->show();
            EXPECT_TRUE(window->windowState().testFlag(Qt::WindowFullScreen));
            EXPECT_EQ(window->geometry(), main->geometry());
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->screen() == main; }, 5000));
            // The second pass shows the window without another fillMainMonitor call, so the state
            // and the rectangle have to outlast this hide.
            window->hide();
        }
    }
}

TEST(WindowPlacementTest, FillMainMonitorIsFullScreenOnTheMainScreen)
{
    checkFill();
}

TEST(ThreeScreensTest, FillMainMonitorIsFullScreenOnTheFirstScreen)
{
    if (QGuiApplication::screens().size() != 3)
        GTEST_SKIP() << "needs the three-screen platform configuration (ctest -R three-screens)";
    checkFill();
}

TEST(WindowFrontTest, AMinimisedOrHiddenWindowComesBackActiveAndStillFullScreen)
{
    auto other = frameless();
    other->show();
    auto window = frameless();
    WindowAdditions::fillMainMonitor(window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const std::function<void()> takeAway[] = {
        [&] { window->setWindowState(window->windowState() | Qt::WindowMinimized); },
        [&] { window->hide(); },
    };
    for (const auto &away : takeAway) {
        other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
        away();
        WindowAdditions::orderFront(window.get());
        // Compared as a whole rather than with testFlag: the minimised flag must be gone, not just
        // the full-screen one kept.
        EXPECT_EQ(window->windowState(), Qt::WindowFullScreen);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
}

// Run by ctest under an offscreen platform configured without any screen, where no window can
// be shown.
TEST(NoScreenTest, WindowStaysWhereItIs)
{
    if (!QGuiApplication::screens().isEmpty())
        GTEST_SKIP() << "needs the screenless platform configuration (ctest -R no-screen)";
    for (const Move &m : kMoves) {
        SCOPED_TRACE(m.name);
        auto window = frameless();
        m.move(window.get());
        EXPECT_EQ(window->geometry(), QRect(20, 30, 200, 100));
    }
    auto window = frameless();
    WindowAdditions::fillMainMonitor(window.get());
    EXPECT_EQ(window->geometry(), QRect(20, 30, 200, 100));
    EXPECT_FALSE(window->windowState().testFlag(Qt::WindowFullScreen));
}

// Counts what it is asked and cancels at the given question (0: never).
class CountingDelegate : public FadeAwayDelegate
{
public:
    explicit CountingDelegate(int cancelAt = 0)
        : fCancelAt(cancelAt)
    {
    }

    // Notes the opacity before the step that follows the question. With cancelAt 3 the notes are
    // about 1.0, 0.9 and 0.8, and the third answer is true, so only two steps are taken.
    bool windowShouldCancelFadeAway(QWidget *window) override
    {
        fOpacities.push_back(window->windowOpacity());
        return fCancelAt > 0 && int(fOpacities.size()) >= fCancelAt;
    }

    int asked() const { return int(fOpacities.size()); }
    std::vector<double> fOpacities;

private:
    int fCancelAt;
};

class FadeAwayTest : public ::testing::Test
{
protected:
    // A second window fading slowly: once it has ticked n times, so would any other fade.
    std::unique_ptr<QWidget> fClock = frameless();
    CountingDelegate fClockTicks;

    void SetUp() override
    {
        setFadeAwayDelegate(fClock.get(), &fClockTicks);
        fClock->show();
    }

    // The 600 s are a limit, not the length of the fade: ten steps end it within the 10 s the
    // tests wait.
    void startClock() { WindowAdditions::fadeAway(fClock.get(), 600.0); }

    // Counts from the last clearing of the clock's notes and gives false after 10 s. n can be at
    // most 10, as a whole fade asks ten times.
    bool waitTicks(int n)
    {
        return QTest::qWaitFor([&] { return fClockTicks.asked() >= n; }, 10000);
    }
};

TEST_F(FadeAwayTest, FadesInStepsOfATenthAndClosesAfterTenTicks)
{
    auto window = frameless();
    CountingDelegate delegate;
    setFadeAwayDelegate(window.get(), &delegate);
    window->show();
    WindowAdditions::fadeAway(window.get(), 600.0);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));

    // The questions come at 1.0, 0.9 and so on down to about 0.1; the step after the tenth leaves
    // nothing and the window closes.
    EXPECT_EQ(delegate.asked(), 10);
    ASSERT_FALSE(delegate.fOpacities.empty());
    EXPECT_DOUBLE_EQ(delegate.fOpacities.front(), 1.0);
    // Qt keeps a window's opacity in 255ths, so a step reads back as only roughly 0.1; the
    // tolerance covers that.
    for (std::size_t i = 1; i < delegate.fOpacities.size(); ++i)
        EXPECT_NEAR(delegate.fOpacities[i - 1] - delegate.fOpacities[i], 0.1, 0.01) << i;
}

TEST_F(FadeAwayTest, DefaultFadeClosesTheWindowWithinItsSecond)
{
    auto window = frameless();
    window->setAttribute(Qt::WA_DeleteOnClose);
    CountingDelegate delegate;
    setFadeAwayDelegate(window.get(), &delegate);
    window->show();
    // WA_DeleteOnClose makes the window delete itself, so the unique_ptr has to let go or it would
    // delete it a second time.
    QPointer<QWidget> watched(window.release());
    WindowAdditions::fadeAway(watched);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 10000));
    EXPECT_GE(delegate.asked(), 1);
    // This fade is limited in time, so late timers can leave fewer than ten ticks, while steps of
    // a tenth allow no more.
    EXPECT_LE(delegate.asked(), 10);
}

TEST_F(FadeAwayTest, DelegateThatCancelsLeavesTheWindowOpenAtItsOpacity)
{
    auto window = frameless();
    CountingDelegate delegate(3);
    setFadeAwayDelegate(window.get(), &delegate);
    window->show();
    WindowAdditions::fadeAway(window.get(), 600.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.asked() == 3; }, 10000));
    const double stopped = window->windowOpacity();
    EXPECT_NEAR(stopped, 0.8, 0.01);

    // The clock starts only after the cancel: within four of its ticks a fade that was still
    // running would have asked a fourth time.
    startClock();
    ASSERT_TRUE(waitTicks(4));
    EXPECT_EQ(delegate.asked(), 3);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), stopped);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FadeAwayTest, NoDurationLeavesTheWindowAlone)
{
    for (const double seconds : {0.0, -1.0}) {
        SCOPED_TRACE(seconds);
        auto window = frameless();
        CountingDelegate delegate;
        setFadeAwayDelegate(window.get(), &delegate);
        window->show();
        WindowAdditions::fadeAway(window.get(), seconds);
        startClock();
        // Needed for the second round: the first leaves three notes, with which waitTicks(3) would
        // return at once, and a clock already partly faded. Full opacity leaves room for three new
        // ticks.
        fClockTicks.fOpacities.clear();
        fClock->setWindowOpacity(1.0);
        ASSERT_TRUE(waitTicks(3));
        EXPECT_EQ(delegate.asked(), 0);
        EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(FadeAwayTest, ShortFadeClosesAtTheOpacityItReached)
{
    auto window = frameless();
    window->show();
    WindowAdditions::fadeAway(window.get(), 0.12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    // At most two 0.05 s steps fit into 0.12 s.
    EXPECT_GE(window->windowOpacity(), 0.79);
}

TEST_F(FadeAwayTest, FadeAskedForOnAWorkerRunsOnTheWindowsThread)
{
    auto window = frameless();
    CountingDelegate delegate;
    setFadeAwayDelegate(window.get(), &delegate);
    window->show();
    QWidget *target = window.get();
    std::thread worker([target] { WindowAdditions::fadeAway(target, 600.0); });
    // The worker has ended before the event loop runs, so the ticks cannot depend on its thread.
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    EXPECT_EQ(delegate.asked(), 10);
}

TEST_F(FadeAwayTest, DelegateThatGoesFirstIsNoLongerAsked)
{
    auto window = frameless();
    // This delegate would cancel at its first question, so the window closing shows that it was
    // not asked.
    auto delegate = std::make_unique<CountingDelegate>(1);
    setFadeAwayDelegate(window.get(), delegate.get());
    delegate.reset();
    EXPECT_EQ(fadeAwayDelegate(window.get()), nullptr);
    window->show();
    WindowAdditions::fadeAway(window.get(), 600.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
}

} // namespace
