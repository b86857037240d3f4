#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The station's one in-process notification centre: named notifications with a sender object
// and user information, for example "notification_OpenNewFile" from the application delegate to
// the station window, and the folder watcher's "WatcherStarted" and "WatcherItemChanged" from
// its watching threads. The distributed centre (messaging/) is the one between processes.
class LocalNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(QObject *object, const QVariant &userInfo)>;

    // The process's centre, belonging with the application's objects.
    static LocalNotificationCenter &defaultCenter();

    // Every notification under name reaches callback until observer is destroyed or removed.
    // With the direct connection (the default) the callback runs on the posting thread before
    // post() returns; with a queued or automatic one, an observer living on another thread gets
    // the call queued onto its own.
    QMetaObject::Connection addObserver(QObject *observer, const QString &name, Callback callback,
                                        Qt::ConnectionType type = Qt::DirectConnection);
    void removeObserver(QObject *observer);

    // Hands the notification to the observers of name, from any thread.
    void post(const QString &name, QObject *object, const QVariant &userInfo = {});

signals:
    void notificationPosted(const QString &name, QObject *object, const QVariant &userInfo);
};
