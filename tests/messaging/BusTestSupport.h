#pragma once

#include "messaging/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QObject>
#include <QTest>

// Collects what a centre delivers under the names it is told to observe.
class Recorder
{
public:
    struct Item
    {
        QString name;
        QVariantMap userInfo;
    };

    Recorder(DistributedNotificationCenter &center, const QStringList &names)
    {
        center.addObserver(&fKey, names, [this](const QString &name, const QVariantMap &info) {
            fItems.append({name, info});
        });
    }

    const QList<Item> &items() const { return fItems; }
    void clear() { fItems.clear(); }

    // Waits until something arrived under name; returns the first such item's user information.
    bool waitFor(const QString &name, QVariantMap *userInfo = nullptr, int timeoutMs = 10000)
    {
        const auto find = [&]() -> const Item * {
            for (const Item &item : fItems)
                if (item.name == name)
                    return &item;
            return nullptr;
        };
        (void)QTest::qWaitFor([&] { return find() != nullptr; }, timeoutMs);
        const Item *item = find();
        if (item && userInfo)
            *userInfo = item->userInfo;
        return item != nullptr;
    }

    QStringList names() const
    {
        QStringList out;
        for (const Item &item : fItems)
            out.append(item.name);
        return out;
    }

private:
    QObject fKey;
    QList<Item> fItems;
};

namespace BusTest {

// Arrays nested N deep without variants between them (signature a...ai) holding one integer,
// which the bus lets through however deep they go.
template<int N>
struct Nested
{
    using type = QList<typename Nested<N - 1>::type>;
};
template<>
struct Nested<0>
{
    using type = int;
};

template<int N>
typename Nested<N>::type nestedValue()
{
    if constexpr (N == 0)
        return 1;
    else
        return {nestedValue<N - 1>()};
}

template<int N>
void registerNested()
{
    if constexpr (N > 0) {
        registerNested<N - 1>();
        qDBusRegisterMetaType<typename Nested<N>::type>();
    }
}

// A second connection to the test's session bus, as another application of the same user.
inline QDBusConnection otherConnection(const QString &name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// Sends a Notification signal with exactly these arguments, as a peer that ignores the format.
inline bool sendRaw(const QDBusConnection &connection, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/quil/DistributedNotificationCenter"),
        QStringLiteral("quil.DistributedNotificationCenter"), QStringLiteral("Notification"));
    signal.setArguments(arguments);
    return connection.send(signal);
}

} // namespace BusTest
