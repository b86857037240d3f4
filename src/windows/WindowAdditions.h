#pragma once

class QTimer;
class QWidget;

// Placement and fade-out of any top-level window. Main thread only (fadeAway called on another
// thread starts the fade on the window's thread).
namespace WindowAdditions {

// Gives window the available geometry (the screen less panels and docks) of the primary screen,
// and repaints it. With no screen at all the window stays where it is.
void moveToMainMonitor(QWidget *window);

// The same with the second screen of QGuiApplication::screens() when there are two or more, and
// with the first when there is only one.
void moveToExternalMonitor(QWidget *window);

// Puts window on the primary screen in the full-screen state: a window manager gives it the
// whole screen in front of its panels and docks, and without a window manager its geometry (the
// screen's whole area) does the same. Shown or not, it stays in that state; with no screen at
// all the window stays where it is.
void fillMainMonitor(QWidget *window);

// Brings window back in front of everything whatever the window manager did to it: a minimised
// (iconic) window is restored in its other states (full screen stays full screen), a hidden one
// shown, and then it is raised and made the active window. A window the window manager took
// off the screen while Qt still counts it visible is mapped afresh.
void orderFront(QWidget *window);

// fadeAway(window, 1.0).
void fadeAway(QWidget *window);

// Fades window out over at most seconds and then closes it as its close button would (close(),
// which its closeEvent may refuse): every 0.05 s its opacity drops by 0.1, so from full opacity
// it closes after 10 ticks (0.5 s), or earlier, at whatever opacity it has, once the time is up.
// Before each step the window's fade-away delegate may cancel the fade, which leaves the window
// open at its current opacity. A duration of 0 or less does nothing; a new fade replaces one
// still running.
void fadeAway(QWidget *window, double seconds);

// One tick of the fade: timer is the fade's repeating timer, which carries its end time.
void fadeAwayCallback(QWidget *window, QTimer *timer);

} // namespace WindowAdditions

// Asked by a fading window before each step; an answer of true stops the fade and leaves the
// window as it is. A window without a delegate never cancels.
class FadeAwayDelegate
{
public:
    FadeAwayDelegate() = default;
    FadeAwayDelegate(const FadeAwayDelegate &) = delete;
    FadeAwayDelegate &operator=(const FadeAwayDelegate &) = delete;
    // Removes this delegate from every window it was set on.
    virtual ~FadeAwayDelegate();
    virtual bool windowShouldCancelFadeAway(QWidget *window) = 0;
};

// Sets the fade-away delegate of window (none: nullptr). The window does not own it; the setting
// goes when either the window or the delegate is destroyed.
void setFadeAwayDelegate(QWidget *window, FadeAwayDelegate *delegate);
FadeAwayDelegate *fadeAwayDelegate(const QWidget *window);
