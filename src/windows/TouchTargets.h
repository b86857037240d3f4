#pragma once

#include <QVariant>

#include <functional>

class QScreen;
class SettingsStore;

// Whether the station is worked by finger, and how large a finger's target is. The on-screen
// keyboard and the preferences follow the same rule.
namespace TouchTargets {

enum class Mode { Auto, On, Off };

// "prefOnScreenKeyboard": "on" / "off" / "auto" in any case, a boolean, or "yes" / "no" and
// 1 / 0 as an operator may write them; anything else (also no value) is "auto".
Mode modeFromSetting(const QVariant &value);

// Worked by finger: "on", or "auto" with a touch screen among the input devices.
bool isFingerOperated(Mode mode, bool hasTouchScreen);

// The same from the settings, asking probe (by default hasTouchScreen()) for "auto".
bool isFingerOperated(const SettingsStore &store, const std::function<bool()> &probe = {});

// Whether any input device is a touch screen.
bool hasTouchScreen();

// A thumb's target: at least 9 mm each way at the screen's physical density. A density outside
// 40..600 dpi (an X server that reports a zero or a made-up screen size) counts as 96 dpi.
inline constexpr qreal kMinimumMillimetres = 9.0;
inline constexpr qreal kFallbackDpi = 96.0;
qreal saneDpi(qreal physicalDpi);
// 9 mm in pixels at that density, rounded up.
int thumbInPixels(qreal physicalDpi);
// The physical density of screen, 0 (that is: unknown) without one.
qreal physicalDpi(const QScreen *screen);

} // namespace TouchTargets
