/*
 * Carries named notifications over one shared signal: a post reaches each observer's connection,
 * and the filter stored there lets through only the name it was added for.
 */
#include "util/LocalNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

LocalNotificationCenter &LocalNotificationCenter::defaultCenter()
{
    // The lambda runs once even when threads race for the first call, so moveToThread() is called
    // from the thread that created the instance, as Qt requires.
    static LocalNotificationCenter *const center = [] {
        static LocalNotificationCenter instance;
        // Created on whichever thread asks first; it belongs with the application's objects.
        if (QCoreApplication::instance())
            instance.moveToThread(QCoreApplication::instance()->thread());
        return &instance;
    }();
    return *center;
}

QMetaObject::Connection LocalNotificationCenter::addObserver(QObject *observer, const QString &name,
                                                             Callback callback,
                                                             Qt::ConnectionType type)
{
    return connect(
        this, &LocalNotificationCenter::notificationPosted, observer,
        [name, callback = std::move(callback)](const QString &posted, QObject *object,
                                               const QVariant &userInfo) {
            // Over a queued connection this runs later, with object still a bare pointer.
            if (posted == name)
                callback(object, userInfo);
        },
        type);
}

void LocalNotificationCenter::removeObserver(QObject *observer)
{
    // Drops the observer's connections for all names; to end just one, disconnect the Connection
    // addObserver() returned.
    disconnect(this, nullptr, observer, nullptr);
}

void LocalNotificationCenter::post(const QString &name, QObject *object, const QVariant &userInfo)
{
    emit notificationPosted(name, object, userInfo);
}
