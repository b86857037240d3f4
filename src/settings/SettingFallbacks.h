#pragma once

#include <QVariant>

class SettingsStore;

// The values the station uses when a setting is absent or out of range.
namespace SettingFallbacks {

// "prefDaysToSaveLogs": days log files are kept; not greater than 0, or absent: 7.
double daysToSaveLogs(const QVariant &value);
double daysToSaveLogs(const SettingsStore &store);

// "prefDelayBeforeActivateinSeconds", read as single precision: absent 0; below 0: 0.5; above
// 10: 1. A value that is not a number (NaN) counts as absent.
float delayBeforeActivate(const QVariant &value);
float delayBeforeActivate(const SettingsStore &store);

// "prefDoPrintQuilPackageNumber", taken as a signed 16-bit number: below 1 or above 40: 1.
int printCount(const QVariant &value);
int printCount(const SettingsStore &store);

// "prefMaxPhotoFileSize": the largest photo file read, in bytes; absent, not a number or not
// greater than 0: 200 MB.
inline constexpr qint64 kDefaultMaxPhotoFileSize = 200LL * 1000 * 1000;
qint64 maxPhotoFileSize(const QVariant &value);
qint64 maxPhotoFileSize(const SettingsStore &store);

// "prefThankYouSeconds": how long the sent confirmation stays on show; absent or not a number: 3;
// 0 or less: none; more than 60: 60.
inline constexpr int kDefaultThankYouSeconds = 3;
int thankYouSeconds(const QVariant &value);
int thankYouSeconds(const SettingsStore &store);

// "prefIdleResetSeconds": the time without a touch or a key before a form that holds text asks
// whether the guest is still there; absent or not a number: 90; 0 or less: never; more than an
// hour: an hour.
inline constexpr int kDefaultIdleResetSeconds = 90;
int idleResetSeconds(const QVariant &value);
int idleResetSeconds(const SettingsStore &store);

// "prefGuestDataDays": whole days guest data is kept; absent, not a number, a boolean or below
// 1: 30; above 36500: 36500.
inline constexpr int kDefaultGuestDataDays = 30;
int guestDataDays(const QVariant &value);
int guestDataDays(const SettingsStore &store);

} // namespace SettingFallbacks
