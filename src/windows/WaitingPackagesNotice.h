#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFileSystemWatcher;
class QLabel;

// Keeps a label telling the operator how many packages wait to be written ("3 packages are
// waiting to be written"), whoever changes the queue (the station's retries, quil-package
// retry), and how many entries could not be saved at all and are held in memory; optionally a
// second label tells how many packages can never be made and why the latest cannot ("1 package
// cannot be made: …"). Each label is hidden while it has nothing to tell (the waiting count also
// while the entry journal is switched off).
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
