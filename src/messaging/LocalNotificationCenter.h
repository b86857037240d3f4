#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The station's in-process notifications (for example "notification_OpenNewFile"): posted and
// delivered on the main thread, synchronously, to every observer of the name, whoever posted it.
class LocalNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(QObject *object, const QVariant &userInfo)>;

    static LocalNotificationCenter &defaultCenter();

    // Every notification under name reaches callback until observer is destroyed or removed.
    void addObserver(QObject *observer, const QString &name, Callback callback);
    void removeObserver(QObject *observer);

    // Delivers to the observers of name before it returns.
    void post(const QString &name, QObject *object, const QVariant &userInfo = {});

signals:
    void notificationPosted(const QString &name, QObject *object, const QVariant &userInfo);
};
