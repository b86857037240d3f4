/*
 * Turns a stored setting into a mode and, only for the automatic mode, goes on to ask the input
 * devices. A screen's density passes through a range check before it becomes a pixel count, so the
 * 0 that stands for no screen ends as the fallback density.
 */
#include "windows/TouchTargets.h"

#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QInputDevice>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace TouchTargets {

Mode modeFromSetting(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? Mode::On : Mode::Off;
    // Text and numbers share this path: a stored integer 1 becomes "1", while an invalid value
    // becomes an empty word and falls through to Auto.
    const QString word = value.toString().trimmed().toLower();
    if (word == u"on" || word == u"yes" || word == u"true" || word == u"1")
        return Mode::On;
    if (word == u"off" || word == u"no" || word == u"false" || word == u"0")
        return Mode::Off;
    return Mode::Auto;
}

bool isFingerOperated(Mode mode, bool touchScreen)
{
    switch (mode) {
    case Mode::On:
        return true;
    case Mode::Off:
        return false;
    case Mode::Auto:
        break;
    }
    return touchScreen;
}

bool isFingerOperated(const SettingsStore &store, const std::function<bool()> &probe)
{
    const Mode mode = modeFromSetting(store.objectForKey(sPrefOnScreenKeyboard));
    // The devices are asked only when the setting leaves it to them.
    return isFingerOperated(mode, mode == Mode::Auto && (probe ? probe() : hasTouchScreen()));
}

bool hasTouchScreen()
{
    const QList<const QInputDevice *> devices = QInputDevice::devices();
    return std::any_of(devices.begin(), devices.end(), [](const QInputDevice *device) {
        return device->type() == QInputDevice::DeviceType::TouchScreen;
    });
}

qreal saneDpi(qreal physicalDpi)
{
    return std::isfinite(physicalDpi) && physicalDpi >= 40 && physicalDpi <= 600 ? physicalDpi
                                                                                 : kFallbackDpi;
}

// At the fallback of 96 dpi, 9 / 25.4 * 96 is 34.02, so 35 px. The density limits keep the result
// between 15 and 213.
int thumbInPixels(qreal physicalDpi)
{
    // Less a hair, so that an exact 10 px a millimetre is not taken for more.
    return static_cast<int>(std::ceil(kMinimumMillimetres / 25.4 * saneDpi(physicalDpi) - 1e-9));
}

qreal physicalDpi(const QScreen *screen)
{
    return screen ? screen->physicalDotsPerInch() : 0;
}

} // namespace TouchTargets
