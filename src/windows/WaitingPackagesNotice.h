#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFileSystemWatcher;
class QLabel;

// Keeps a label telling the operator how many packages wait to be written ("3 packages are
// waiting to be written"), and optionally a second one telling how many can never be made and
// why the latest cannot ("1 package cannot be made: …"), whoever changes the queue (the
// station's retries, quil-package retry); each label is hidden while it has nothing to tell or
// the entry journal is switched off.
class WaitingPackagesNotice : public QObject
{
    Q_OBJECT

public:
    // Owned by the waiting label; folder is the queue's (PackageQueue::defaultFolder() when
    // empty).
    static WaitingPackagesNotice *attach(QLabel *label, const QString &folder = QString(),
                                         QLabel *failedLabel = nullptr);

    void refresh();

private:
    WaitingPackagesNotice(QLabel *label, const QString &folder, QLabel *failedLabel);

    QPointer<QLabel> fLabel;
    QPointer<QLabel> fFailedLabel;
    QString fFolder;
    QFileSystemWatcher *fWatcher;
};
