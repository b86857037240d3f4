/*
 * Places top-level windows on a screen and fades them out with a repeating timer. The timer is a
 * named child of its window and carries the end time as a property, so a fade needs no other
 * record and goes when the window goes. Each tick asks the window's delegate, then lowers the
 * opacity or closes the window. Delegates stand in one table shared by the whole program, keyed by
 * window address and cleared from both ends.
 */
#include "windows/WindowAdditions.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kFadeTickMs = 50;
constexpr double kFadeStep = 0.1;
// Far beyond any fade, and well inside what a deadline can hold.
constexpr double kLongestFadeSeconds = 1e9;
const char *const kFadeTimerName = "fadeAwayTimer";
const char *const kFadeEndProperty = "fadeAwayEnd";

void moveToScreen(QWidget *window, QScreen *screen)
{
    if (!window || !screen)
        return;
    window->setGeometry(screen->availableGeometry());
    window->update();
}

struct DelegateEntry
{
    FadeAwayDelegate *delegate = nullptr;
    // The connection has no receiver object that would end it, so whoever drops the entry must
    // disconnect it.
    QMetaObject::Connection windowGone;
};

QHash<const QWidget *, DelegateEntry> &delegates()
{
    static QHash<const QWidget *, DelegateEntry> entries;
    return entries;
}

void stopFade(QTimer *timer)
{
    timer->stop();
    // The tick runs inside the timer's own signal, where deleting the timer at once would pull it
    // from under its caller.
    timer->deleteLater();
}

} // namespace

namespace WindowAdditions {

void moveToMainMonitor(QWidget *window)
{
    moveToScreen(window, QGuiApplication::primaryScreen());
}

void moveToExternalMonitor(QWidget *window)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    moveToScreen(window, screens.size() >= 2 ? screens.at(1) : screens.first());
}

void fillMainMonitor(QWidget *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    window->setGeometry(screen->geometry());
    // A window that has not been created natively yet has no handle.
    if (QWindow *handle = window->windowHandle())
        handle->setScreen(screen);
    window->setWindowState((window->windowState() & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
    window->update();
}

void orderFront(QWidget *window)
{
    if (!window)
        return;
    // An iconic window is still visible to Qt: taking the minimised state away maps it again.
    const Qt::WindowStates state = window->windowState();
    if (state.testFlag(Qt::WindowMinimized))
        window->setWindowState(state & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void fadeAway(QWidget *window)
{
    fadeAway(window, 1.0);
}

void fadeAway(QWidget *window, double seconds)
{
    // Written as a negation so that a NaN duration is refused too.
    if (!window || !(seconds > 0))
        return;
    if (window->thread() != QThread::currentThread()) {
        // The guarded pointer turns null if the window goes before the queued call runs, and the
        // call then does nothing.
        QMetaObject::invokeMethod(
            window, [w = QPointer<QWidget>(window), seconds] { fadeAway(w, seconds); },
            Qt::QueuedConnection);
        return;
    }
    if (auto *running = window->findChild<QTimer *>(kFadeTimerName, Qt::FindDirectChildrenOnly)) {
        // The old timer stays a child until its deferred deletion, so it loses the name by which a
        // later call would find it. The opacity is not reset: the new fade goes on from where the
        // old one stood.
        running->setObjectName(QString());
        stopFade(running);
    }
    const auto duration = std::chrono::duration<double>(std::min(seconds, kLongestFadeSeconds));
    const QDeadlineTimer end(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    auto *timer = new QTimer(window);
    timer->setObjectName(kFadeTimerName);
    timer->setInterval(kFadeTickMs);
    timer->setProperty(kFadeEndProperty, end.deadline());
    QObject::connect(timer, &QTimer::timeout, window,
                     [window, timer] { fadeAwayCallback(window, timer); });
    timer->start();
}

void fadeAwayCallback(QWidget *window, QTimer *timer)
{
    if (!window || !timer)
        return;
    const double alpha = std::max(0.0, window->windowOpacity() - kFadeStep);
    const QPointer<QWidget> guard(window);
    const QPointer<QTimer> timerGuard(timer);
    if (FadeAwayDelegate *delegate = fadeAwayDelegate(window)) {
        // The delegate may delete the window or the timer while it answers, so both are checked
        // before either is touched again.
        const bool cancel = delegate->windowShouldCancelFadeAway(window);
        if (!guard || !timerGuard)
            return;
        if (cancel) {
            stopFade(timer);
            return;
        }
    }
    QDeadlineTimer end;
    end.setDeadline(timer->property(kFadeEndProperty).toLongLong());
    // A fade of 0.2 s from full opacity runs out of time at about the fourth tick and closes near
    // 0.7.
    if (alpha > 0 && !end.hasExpired()) {
        window->setWindowOpacity(alpha);
        return;
    }
    // Stopped before closing, so a close the window refuses is not tried again at the next tick.
    stopFade(timer);
    window->close();
}

} // namespace WindowAdditions

FadeAwayDelegate::~FadeAwayDelegate()
{
    auto &entries = delegates();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->delegate == this) {
            QObject::disconnect(it->windowGone);
            // One delegate may serve several windows, so the walk goes on after a match.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void setFadeAwayDelegate(QWidget *window, FadeAwayDelegate *delegate)
{
    if (!window)
        return;
    auto &entries = delegates();
    if (const auto it = entries.constFind(window); it != entries.cend()) {
        QObject::disconnect(it->windowGone);
        entries.erase(it);
    }
    if (!delegate)
        return;
    DelegateEntry entry;
    entry.delegate = delegate;
    entry.windowGone =
        QObject::connect(window, &QObject::destroyed, [window] { delegates().remove(window); });
    entries.insert(window, entry);
}

FadeAwayDelegate *fadeAwayDelegate(const QWidget *window)
{
    return delegates().value(window).delegate;
}
