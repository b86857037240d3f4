/*
 * Recomputes both labels from scratch whenever a watched folder, the journal setting or the count
 * of unsaved entries changes. The refresh takes nothing from the signal that caused it, so it can
 * be called at any time and as often as wanted. Its folder watch is renewed on the way, which is
 * why the constructor ends with a first refresh.
 */
#include "windows/WaitingPackagesNotice.h"

#include <QFileSystemWatcher>
#include <QLabel>
#include <QStringList>

#include "package/EntryJournal.h"
#include "package/PackageQueue.h"
#include "package/UnsavedEntries.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

WaitingPackagesNotice *WaitingPackagesNotice::attach(QLabel *label, const QString &folder,
                                                     QLabel *failedLabel)
{
    return label
               ? new WaitingPackagesNotice(
                     label, folder.isEmpty() ? PackageQueue::defaultFolder() : folder, failedLabel)
               : nullptr;
}

WaitingPackagesNotice::WaitingPackagesNotice(QLabel *label, const QString &folder,
                                             QLabel *failedLabel)
    : QObject(label)
    , fLabel(label)
    , fFailedLabel(failedLabel)
    , fFolder(folder)
    , fWatcher(new QFileSystemWatcher(this))
{
    connect(fWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    connect(&SettingsStore::standard(), &SettingsStore::valueChanged, this,
            [this](const QString &key) {
                if (key == sPrefEntryJournal)
                    refresh();
            });
    connect(&UnsavedEntries::instance(), &UnsavedEntries::countChanged, this,
            [this] { refresh(); });
    refresh();
}

void WaitingPackagesNotice::refresh()
{
    if (!fLabel)
        return;
    const bool on = SettingsStore::standard().boolForKey(sPrefEntryJournal);
    const PackageQueue queue(fFolder);
    // Watched from the start, so the first package that comes to wait (or fail) shows at once;
    // a folder removed under the notice is made and watched again.
    if (on && queue.makeFolder()) {
        // QFileSystemWatcher drops a directory that is deleted, so its own list tells which of the
        // two folders must be added again.
        const QStringList watched = fWatcher->directories();
        for (const QString &folder : {fFolder, queue.failedFolder()}) {
            if (!watched.contains(folder))
                fWatcher->addPath(folder);
        }
    }
    const int count = on ? queue.waitingCount() : 0;
    // Entries held in memory are the station's own, whatever the setting says now.
    const int unsaved = UnsavedEntries::instance().count();
    QStringList lines;
    // With 3 waiting and 2 unsaved there are two lines; with 0 and 2 only the unsaved line. With 0
    // and 0 the text for zero is still set, but the label is hidden below.
    if (count > 0 || unsaved == 0)
        lines.append(PackageQueue::waitingText(count));
    if (unsaved > 0)
        lines.append(UnsavedEntries::text(unsaved));
    fLabel->setText(lines.join(QLatin1Char('\n')));
    fLabel->setVisible(count > 0 || unsaved > 0);
    // The notice is a child of the waiting label only, so the second label may be absent or
    // already destroyed.
    if (!fFailedLabel)
        return;
    // With the journal off the list is empty, which clears and hides the failure text.
    const QList<QVariantMap> failed = on ? queue.failedRecords() : QList<QVariantMap>();
    fFailedLabel->setText(
        failed.isEmpty()
            ? QString()
            : PackageQueue::failedText(static_cast<int>(failed.size()),
                                       failed.last().value(EntryJournal::kError).toString()));
    fFailedLabel->setVisible(!failed.isEmpty());
}
