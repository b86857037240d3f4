#include "windows/WaitingPackagesNotice.h"

#include <QFileSystemWatcher>
#include <QLabel>

#include "package/PackageQueue.h"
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
    fLabel->setText(PackageQueue::waitingText(count));
    fLabel->setVisible(count > 0);
}
