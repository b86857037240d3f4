#include "windows/WaitingPackagesNotice.h"

#include <QDir>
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
    // The queue's folder is watched once it exists; until then its parent tells when it comes.
    const QString watched = QDir(fFolder).exists() ? fFolder : QDir::cleanPath(fFolder + "/..");
    if (!fWatcher->directories().contains(watched)) {
        if (!fWatcher->directories().isEmpty())
            fWatcher->removePaths(fWatcher->directories());
        if (QDir(watched).exists())
            fWatcher->addPath(watched);
    }
    const int count = on ? PackageQueue(fFolder).waitingCount() : 0;
    fLabel->setText(PackageQueue::waitingText(count));
    fLabel->setVisible(count > 0);
}
