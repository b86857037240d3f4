#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class SettingsStore;

// What the kiosk needs of the screen while the station runs: it stays on, and the mouse pointer
// is out of the guest's way.
//
// The screen: where the desktop offers the freedesktop screen saver interface on the session bus
// (org.freedesktop.ScreenSaver), the station holds an inhibition there; on a bare X session
// without one it switches the X screen saver and DPMS power saving off and puts back what it
// found when it stops.
//
// The pointer: "prefHideCursor" "auto" hides it when an input device is a touch screen, "on"
// always, "off" never (the words and their other spellings as for the on-screen keyboard); it
// follows the setting while the station runs.
class KioskScreen : public QObject
{
    Q_OBJECT

public:
    // What keeps the screen on: nothing of the station's (the session's own settings), an
    // inhibition on the bus, the X server's settings.
    enum class Keeper { Session, Inhibition, X11 };

    explicit KioskScreen(SettingsStore &store, QDBusConnection bus = QDBusConnection::sessionBus(),
                         QObject *parent = nullptr);
    ~KioskScreen() override;

    void start();
    // Gives back the inhibition or the X settings and shows the pointer again; also done at
    // destruction.
    void stop();

    Keeper keeper() const { return fKeeper; }
    bool cursorHidden() const { return fCursorHidden; }

    // Test seam: the touch-screen check that "auto" asks.
    void setTouchScreenProbe(std::function<bool()> probe);

    // The bus name, object and interface of the desktop's screen saver.
    static const QString kScreenSaverService;
    static const QString kScreenSaverPath;

private:
    bool inhibit();
    void applyCursor();

    SettingsStore &fStore;
    QDBusConnection fBus;
    std::function<bool()> fTouchScreenProbe;
    Keeper fKeeper = Keeper::Session;
    uint fCookie = 0;
    bool fStarted = false;
    bool fCursorHidden = false;
    struct X11Saved;
    std::unique_ptr<X11Saved> fX11;
};
