/*
 * Keeps the screen on and the mouse pointer hidden or shown between start() and stop(). start()
 * sets the pointer, then tries an inhibition over D-Bus, then the X server's own settings, and
 * otherwise leaves blanking to the session. fKeeper records which way was taken, so that stop()
 * undoes just that one, and fStarted makes a repeated start() or stop() do nothing. The pointer
 * follows its setting only while started.
 */
#include "windows/KioskScreen.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "windows/TouchTargets.h"

#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) clash with Qt's names: included after every Qt header.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace {

// Long enough for a desktop's session service, short enough not to hold the start-up.
constexpr int kBusTimeoutMs = 2000;

// Null without a GUI application or on a platform other than xcb, Wayland for instance. The
// connection belongs to Qt and must not be closed here.
Display *x11Display()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

} // namespace

const QString KioskScreen::kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString KioskScreen::kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The X server's screen saver settings and DPMS state as the station found them.
struct KioskScreen::X11Saved
{
    Display *display = nullptr;
    // In seconds, as Xlib counts it; 0 means the screen saver is off.
    int timeout = 0;
    int interval = 0;
    int preferBlanking = 0;
    int allowExposures = 0;
    bool dpmsWasEnabled = false;
};

KioskScreen::KioskScreen(SettingsStore &store, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , fStore(store)
    , fBus(std::move(bus))
    , fTouchScreenProbe(TouchTargets::hasTouchScreen)
{
    // A change before start() needs no handling, since start() reads the setting itself.
    connect(&fStore, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (fStarted && key == sPrefHideCursor)
            applyCursor();
    });
}

// Defined here, where X11Saved is complete, because the unique_ptr in the header needs the full
// type to delete it.
KioskScreen::~KioskScreen()
{
    stop();
}

void KioskScreen::setTouchScreenProbe(std::function<bool()> probe)
{
    fTouchScreenProbe = std::move(probe);
}

void KioskScreen::start()
{
    if (fStarted)
        return;
    fStarted = true;
    applyCursor();

    // The X settings are touched only when the inhibition fails, so the two ways are never active
    // together.
    if (inhibit()) {
        fKeeper = Keeper::Inhibition;
        return;
    }
    Display *display = x11Display();
    if (!display) {
        diagDebug(QStringLiteral("Screen: no screen saver service and no X display; the screen's "
                                 "blanking is the session's"));
        return;
    }
    fX11 = std::make_unique<X11Saved>();
    fX11->display = display;
    // Read before anything is changed, since these values are what stop() puts back.
    XGetScreenSaver(display, &fX11->timeout, &fX11->interval, &fX11->preferBlanking,
                    &fX11->allowExposures);
    // Only the timeout changes: a server found at 600 s goes to 0 here and back to 600 in stop().
    XSetScreenSaver(display, 0, fX11->interval, fX11->preferBlanking, fX11->allowExposures);
    int event = 0;
    int error = 0;
    // The extension must be present before other DPMS calls are made. The event and error bases
    // are required outputs that nothing here uses.
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        DPMSInfo(display, &level, &enabled);
        fX11->dpmsWasEnabled = enabled;
        if (enabled)
            DPMSDisable(display);
    }
    // Xlib buffers requests, and the flush sends them now instead of with some later X traffic.
    XFlush(display);
    fKeeper = Keeper::X11;
    diag(QStringLiteral("Screen: the X screen saver (was %1 s) and power saving (was %2) are off "
                        "while the station runs")
             .arg(fX11->timeout)
             .arg(fX11->dpmsWasEnabled ? QStringLiteral("on") : QStringLiteral("off")));
}

// Blocks for at most kBusTimeoutMs. A false return, whether there is no bus, no service or no
// usable reply, sends start() on to the X server.
bool KioskScreen::inhibit()
{
    QDBusConnectionInterface *interface = fBus.isConnected() ? fBus.interface() : nullptr;
    // Only a desktop that runs one: the station does not start a screen saver service itself.
    if (!interface || !interface->isServiceRegistered(kScreenSaverService).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName()
         << QStringLiteral("The kiosk window waits for the next guest");
    const QDBusMessage reply = fBus.call(call, QDBus::Block, kBusTimeoutMs);
    // A timeout arrives as an error message and fails the first test. The type is checked too,
    // because toUInt() would turn an unsuitable value into 0 and pass it off as a cookie.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().typeId() != QMetaType::UInt) {
        diagWarning(QStringLiteral("Screen: the desktop's screen saver refuses the inhibition: %1")
                        .arg(reply.errorMessage()));
        return false;
    }
    // The service knows the inhibition by this number, and UnInhibit has to hand back the same
    // one.
    fCookie = reply.arguments().constFirst().toUInt();
    diag(QStringLiteral("Screen: the desktop's screen saver is inhibited while the station runs"));
    return true;
}

void KioskScreen::stop()
{
    if (!fStarted)
        return;
    fStarted = false;
    // Pops only the cursor this class pushed; an override set by other code stays on Qt's stack.
    if (fCursorHidden) {
        QGuiApplication::restoreOverrideCursor();
        fCursorHidden = false;
    }
    if (fKeeper == Keeper::Inhibition && fBus.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                           kScreenSaverService, QStringLiteral("UnInhibit"));
        call << fCookie;
        // Not waited for: the station may be on its way out, and a desktop that does not answer
        // must not hold it up (the desktop also ends the inhibition with the connection).
        fBus.send(call);
    } else if (fKeeper == Keeper::X11 && fX11) {
        // Puts back all four saved values, and DPMS only if it was on before, so power saving that
        // the user had off stays off.
        XSetScreenSaver(fX11->display, fX11->timeout, fX11->interval, fX11->preferBlanking,
                        fX11->allowExposures);
        if (fX11->dpmsWasEnabled)
            DPMSEnable(fX11->display);
        XFlush(fX11->display);
        fX11.reset();
    }
    fKeeper = Keeper::Session;
}

void KioskScreen::applyCursor()
{
    const TouchTargets::Mode mode =
        TouchTargets::modeFromSetting(fStore.objectForKey(sPrefHideCursor));
    // The devices are asked only when the setting leaves it to them.
    const bool hide = TouchTargets::isFingerOperated(
        mode, mode == TouchTargets::Mode::Auto && fTouchScreenProbe && fTouchScreenProbe());
    // Override cursors form a stack, so hiding twice would need two restores. Acting only on a
    // change keeps at most one entry of this class there.
    if (hide == fCursorHidden || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (hide)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else
        QGuiApplication::restoreOverrideCursor();
    fCursorHidden = hide;
    diagDebug(QStringLiteral("Mouse pointer %1 (setting \"%2\")")
                  .arg(hide ? QStringLiteral("hidden") : QStringLiteral("shown"),
                       fStore.objectForKey(sPrefHideCursor).toString()));
}
