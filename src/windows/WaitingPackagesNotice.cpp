#include "windows/WaitingPackagesNotice.h"

#include <QFileSystemWatcher>
#include <QLabel>
#include <QStringList>

#include "package/PackageQueue.h"
#include "package/UnsavedEntries.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

WaitingPackagesNotice *WaitingPackagesNotice::attach(QLabel *label, const QString &folder)
{
    return label ? new WaitingPackagesNotice(label, folder.isEmpty() ? PackageQueue::defaultFolder()
                                                                     : folder)
                 : nullptr;
}

WaitingPackagesNotice::WaitingPackagesNotice(QLabel *label, const QString &folder)
    : QObject(label)
    , fLabel(label)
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
    // Watched from the start, so the first package that comes to wait shows at once.
    if (on && fWatcher->directories().isEmpty() && queue.makeFolder())
        fWatcher->addPath(fFolder);
    const int count = on ? queue.waitingCount() : 0;
    // Entries held in memory are the station's own, whatever the setting says now.
    const int unsaved = UnsavedEntries::instance().count();
    QStringList lines;
    if (count > 0 || unsaved == 0)
        lines.append(PackageQueue::waitingText(count));
    if (unsaved > 0)
        lines.append(UnsavedEntries::text(unsaved));
    fLabel->setText(lines.join(QLatin1Char('\n')));
    fLabel->setVisible(count > 0 || unsaved > 0);
}
