// The companion launch and the restart of the station, and the guest's entry kept across it.

#include "station/NorvaleWindowController.h"

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "windows/ApplicationRelaunch.h"

#include <QDateTime>

namespace {

// The settings that make up a guest's entry, the photo and its hand-off included.
const QStringList &entryKeys()
{
    // One list serves both relaunchApp, which saves these settings, and
    // restoreEntryHeldForRestart, which puts them back. A setting missing here is not carried in
    // the held entry.
    static const QStringList keys = {
        sPrefCustomerIdKey,         sPrefNSImagePathKey,         sPrefEmailStringKey,
        sPrefConfirmEmailStringKey, sPrefMobileStringKey,        sPrefOptInValue,
        sPrefOwnersNameStringKey,   sPrefOwnershipTypeStringKey, sPrefOwnershipLengthStringKey,
        sPrefOwnersPledgeStringKey,
    };
    return keys;
}

const QString kHeldAt = QStringLiteral("heldAt");
const QString kEntry = QStringLiteral("entry");

// A held entry older than this belongs to a restart that never came up; the next guest must not
// see it.
constexpr qint64 kHeldEntryLifetimeSeconds = 120;

} // namespace

bool NorvaleWindowController::launchChildProcess(const QVariantMap &description)
{
    diag(QStringLiteral("Inside NorvaleWindowController => launchChildProcess"));
    // A failed launch returns before fLaunchedChildProcess is assigned, so the description of the
    // last successful launch stays.
    const std::optional<QVariantMap> launched = ApplicationRelaunch::launchApplication(description);
    if (!launched)
        return false;
    fLaunchedChildProcess = *launched;
    return true;
}

void NorvaleWindowController::launchChildProcess1()
{
    diag(QStringLiteral("Inside NorvaleWindowController => launchChildProcess1"));
    const std::optional<QVariantMap> parameters = ApplicationRelaunch::companionLaunchParameters(
        SettingsStore::standard().stringForKey(sPrefChildProcess1Name), AppPaths::executableDir(),
        this);
    if (parameters)
        ApplicationRelaunch::relaunch(*parameters);
}

void NorvaleWindowController::relaunchApp(QObject *sender)
{
    diag(QStringLiteral("Inside NorvaleWindowController => relaunchApp"));
    SettingsStore &store = SettingsStore::standard();
    QVariantMap entry;
    for (const QString &key : entryKeys()) {
        const QVariant value = store.objectForKey(key);
        // Settings with no value are left out of the map, so the restore does not write them.
        if (value.isValid())
            entry.insert(key, value);
    }
    // Stored before the relaunch is asked for, because the new process finds the entry through the
    // settings store. The time is in UTC, so a change of time zone does not alter the computed
    // age.
    store.setObject(QVariantMap{{kHeldAt, QDateTime::currentDateTimeUtc()}, {kEntry, entry}},
                    sPrefEntryHeldForRestart);
    if (!ApplicationRelaunch::relaunch(QVariant::fromValue(sender))) {
        // The station keeps running with the entry where it is.
        store.removeObjectForKey(sPrefEntryHeldForRestart);
        store.synchronizeSoon();
    }
}

void NorvaleWindowController::restoreEntryHeldForRestart()
{
    SettingsStore &store = SettingsStore::standard();
    const QVariantMap held = store.dictionaryForKey(sPrefEntryHeldForRestart);
    if (held.isEmpty())
        return;
    // Removed before the age check, so a held entry is used at most once, whether it is restored
    // or dropped.
    store.removeObjectForKey(sPrefEntryHeldForRestart);
    store.synchronizeSoon();

    const QDateTime heldAt = held.value(kHeldAt).toDateTime();
    // A missing or unreadable time gives -1, and a time in the future also comes out negative;
    // both are dropped as of unknown age. An entry held 90 s ago is restored, one of exactly 120 s
    // still is, and one of 121 s is dropped.
    const qint64 age = heldAt.isValid() ? heldAt.secsTo(QDateTime::currentDateTimeUtc()) : -1;
    if (age < 0 || age > kHeldEntryLifetimeSeconds) {
        diagWarning(
            QStringLiteral("The entry held for a restart is %1 old and is dropped")
                .arg(age < 0 ? QStringLiteral("of unknown age") : QStringLiteral("%1 s").arg(age)));
        return;
    }
    const QVariantMap entry = held.value(kEntry).toMap();
    for (const QString &key : entryKeys()) {
        if (entry.contains(key))
            store.setObject(entry.value(key), key);
    }
    store.synchronizeSoon();
    diag(QStringLiteral("The guest's entry is back after the restart"));

    // Putting the path back in the settings does not load the picture. The intake decodes it for
    // the view and then starts the package preparation, as for a new hand-off.
    const QString photo = store.stringForKey(sPrefNSImagePathKey);
    if (!photo.isEmpty())
        startPhotoIntake(photo);
    showHideFields();
}
