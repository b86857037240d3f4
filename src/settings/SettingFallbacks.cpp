#include "settings/SettingFallbacks.h"

#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsStore.h"

#include <cmath>
#include <cstdint>

namespace SettingFallbacks {

namespace {

// A number of seconds as an operator may store it (an integer, a real, numeric text), rounded
// and kept within 0..most; fallback for anything else. A boolean is no number of seconds.
int secondsWithin(const QVariant &value, int fallback, int most)
{
    bool ok = false;
    const double seconds = value.typeId() == QMetaType::Bool ? 0 : value.toDouble(&ok);
    if (!ok || std::isnan(seconds))
        return fallback;
    if (seconds <= 0)
        return 0;
    return seconds >= most ? most : static_cast<int>(std::lround(seconds));
}

} // namespace

double daysToSaveLogs(const QVariant &value)
{
    const double days = SettingValue::toDouble(value);
    return days > 0 ? days : 7.0;
}

double daysToSaveLogs(const SettingsStore &store)
{
    return daysToSaveLogs(store.objectForKey(sPrefDaysToSaveLogsKey));
}

float delayBeforeActivate(const QVariant &value)
{
    const float seconds = static_cast<float>(SettingValue::toDouble(value));
    if (std::isnan(seconds))
        return 0.0f;
    if (seconds < 0)
        return 0.5f;
    if (seconds > 10)
        return 1.0f;
    return seconds;
}

float delayBeforeActivate(const SettingsStore &store)
{
    return delayBeforeActivate(store.objectForKey(sPrefDelayBeforeActivateinSeconds));
}

int printCount(const QVariant &value)
{
    // Wraps like the 16-bit field the count was always kept in: 65576 is 40.
    const auto count = static_cast<std::int16_t>(SettingValue::toInteger(value));
    return count < 1 || count > 40 ? 1 : count;
}

int printCount(const SettingsStore &store)
{
    return printCount(store.objectForKey(sPrefDoPrintQuilPackageNumber));
}

qint64 maxPhotoFileSize(const QVariant &value)
{
    // A boolean is no size, though it reads as 0 or 1.
    const qint64 bytes = value.typeId() == QMetaType::Bool ? 0 : SettingValue::toInteger(value);
    return bytes > 0 ? bytes : kDefaultMaxPhotoFileSize;
}

qint64 maxPhotoFileSize(const SettingsStore &store)
{
    return maxPhotoFileSize(store.objectForKey(sPrefMaxPhotoFileSize));
}

int thankYouSeconds(const QVariant &value)
{
    return secondsWithin(value, kDefaultThankYouSeconds, 60);
}

int thankYouSeconds(const SettingsStore &store)
{
    return thankYouSeconds(store.objectForKey(sPrefThankYouSeconds));
}

int idleResetSeconds(const QVariant &value)
{
    return secondsWithin(value, kDefaultIdleResetSeconds, 3600);
}

int idleResetSeconds(const SettingsStore &store)
{
    return idleResetSeconds(store.objectForKey(sPrefIdleResetSeconds));
}

int guestDataDays(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return kDefaultGuestDataDays;
    const double days = SettingValue::toDouble(value);
    if (std::isnan(days) || days < 1)
        return kDefaultGuestDataDays;
    return days > 36500 ? 36500 : static_cast<int>(days);
}

int guestDataDays(const SettingsStore &store)
{
    return guestDataDays(store.objectForKey(sPrefGuestDataDays));
}

} // namespace SettingFallbacks
