#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFileSystemWatcher;
class QLabel;

// Keeps a label telling the operator how many packages wait to be written ("3 packages are
// waiting to be written"), whoever changes the queue (the station's retries, quil-package
// retry), and how many entries could not be saved at all and are held in memory; the label is
// hidden while none wait (or the entry journal is switched off) and none are held.
class WaitingPackagesNotice : public QObject
{
    Q_OBJECT

public:
    // Owned by the label; folder is the queue's (PackageQueue::defaultFolder() when empty).
    static WaitingPackagesNotice *attach(QLabel *label, const QString &folder = QString());

    void refresh();

private:
    WaitingPackagesNotice(QLabel *label, const QString &folder);

    QPointer<QLabel> fLabel;
    QString fFolder;
    QFileSystemWatcher *fWatcher;
};
