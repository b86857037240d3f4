#pragma once

#include "messaging/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QHash>

#include <functional>
#include <optional>

class QDBusMessage;

// The distributed notification centre on the D-Bus session bus: each notification is the
// broadcast signal Notification(s name, a{sv} userInfo) of interface
// quil.DistributedNotificationCenter at object path /quil/DistributedNotificationCenter, sent
// without destination. The bus hands a broadcast to every connection with a matching rule,
// the sender's own included, so a process hears its own posts under the names it observes.
//
// What arrives is outside input: only signals from connections of this process's own user are
// taken (the bus vouches for the user id; "senderApp" is only a name anyone can type), each value
// is type-checked before it is read, and oversize or overdeep notifications are dropped.
class DBusNotificationCenter : public DistributedNotificationCenter
{
    Q_OBJECT

public:
    static constexpr const char *kObjectPath = "/quil/DistributedNotificationCenter";
    static constexpr const char *kInterface = "quil.DistributedNotificationCenter";
    static constexpr const char *kMember = "Notification";

    // On the session bus.
    explicit DBusNotificationCenter(QObject *parent = nullptr);
    explicit DBusNotificationCenter(const QDBusConnection &connection, QObject *parent = nullptr);
    ~DBusNotificationCenter() override;

    bool isConnected() const;

    bool post(const QString &name, const QVariantMap &userInfo = {}) override;
    // Waits (up to a few seconds) for a round trip to the bus: messages on one connection stay in
    // order, so everything sent before has then reached the bus.
    void flush() override;

    // Test seams: how a sender's user id is found (by default the bus is asked), and whose it must
    // be (by default this process's effective user).
    using UidLookup = std::function<std::optional<uint>(const QString &sender)>;
    void setUidLookupForTesting(UidLookup lookup);
    void setOwnUidForTesting(uint uid);

protected:
    void observedNamesChanged(const QStringList &names, bool observeAll) override;

private slots:
    void onMessage(const QDBusMessage &message);

private:
    bool isFromOwnUser(const QString &sender);
    std::optional<uint> busUidOf(const QString &sender) const;

    QDBusConnection fConnection;
    bool fHooked = false;
    uint fOwnUid;
    UidLookup fUidLookup;
    QHash<QString, uint> fUidCache; // unique bus names are never reused while the bus lives
};
