/*
 * Passes every post through one signal, to which each registration is a connection that filters by
 * name.
 */
#include "messaging/LocalNotificationCenter.h"

LocalNotificationCenter &LocalNotificationCenter::defaultCenter()
{
    static LocalNotificationCenter center;
    return center;
}

void LocalNotificationCenter::addObserver(QObject *observer, const QString &name, Callback callback)
{
    // Naming observer as context ends the connection when it is destroyed; the direct connection
    // makes post() run the callback before returning.
    connect(
        this, &LocalNotificationCenter::notificationPosted, observer,
        [name, callback = std::move(callback)](const QString &posted, QObject *object,
                                               const QVariant &userInfo) {
            if (posted == name)
                callback(object, userInfo);
        },
        Qt::DirectConnection);
}

void LocalNotificationCenter::removeObserver(QObject *observer)
{
    // Cuts every connection from this centre to observer, whatever the name.
    disconnect(this, nullptr, observer, nullptr);
}

void LocalNotificationCenter::post(const QString &name, QObject *object, const QVariant &userInfo)
{
    emit notificationPosted(name, object, userInfo);
}
