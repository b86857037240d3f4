#pragma once

#include "messaging/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

#include <deque>
#include <functional>
#include <optional>

// The distributed notification centre on the D-Bus session bus: each notification is the
// broadcast signal Notification(s name, a{sv} userInfo) of interface
// quil.DistributedNotificationCenter at object path /quil/DistributedNotificationCenter, sent
// without destination. The bus hands a broadcast to every connection with a matching rule,
// the sender's own included, so a process hears its own posts under the names it observes.
//
// What arrives is outside input: only signals from connections of this process's own user are
// taken (the bus vouches for the user id; "senderApp" is only a name anyone can type), each value
// is type-checked before it is read, and oversize or overdeep notifications are dropped.
//
// The bus names a connection's user only while the connection is open, and a poster such as
// gdbus emit leaves right after sending. So the centre asks about every connection as soon as the
// bus announces it (NameOwnerChanged) and keeps the answer until the connection leaves; a
// notification whose sender's answer is still out waits for it (at most 2 seconds; beyond 1,024
// waiting, the oldest is judged without it), and the notifications behind it wait too, so they
// are delivered in the order they arrived. A sender that left before its user
// could be learnt is taken when the bus daemon runs as this user: a session bus under its
// standard policy admits no other user. On a bus run by another user it is dropped.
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
    // order, so everything sent before has then reached the bus. Blocks; for posters about to
    // exit, since what was posted leaves in order without it.
    void flush() override;

    // Test seams: how a sender's user id is found (by default the bus is asked, and the answer
    // arrives later; a lookup answers at once, none meaning the sender has left), whose it must
    // be (by default this process's effective user), and whose the bus daemon is (by default the
    // bus is asked; none: unknown).
    using UidLookup = std::function<std::optional<uint>(const QString &sender)>;
    void setUidLookupForTesting(UidLookup lookup);
    void setOwnUidForTesting(uint uid);
    void setBusDaemonUidForTesting(std::optional<uint> uid);

protected:
    void observedNamesChanged(const QStringList &names, bool observeAll) override;

private slots:
    void onMessage(const QDBusMessage &message);
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    // What is known of one connection's user.
    struct Peer
    {
        bool pending = false;    // the bus has not answered yet
        std::optional<uint> uid; // the answer; none: the bus could not name the user
        QString why;             // without a user: why not
        bool gone = false;       // left the bus; forgotten once nothing waits for it
        bool reported = false;   // its refusal has been written to the diagnostic log
        int waiting = 0;         // its notifications in fWaiting
    };
    enum class Verdict { Wait, Accept, Refuse };

    void hook();
    void unhook();
    void learnUserOf(const QString &name);
    void userLearnt(const QString &name, std::optional<uint> uid, const QString &why);
    void answer(Peer &peer, const QString &name, std::optional<uint> uid, const QString &why);
    void learnBusDaemonUser();
    Verdict judge(const QString &sender, Peer &peer, bool overdue);
    void judgeWaiting();
    void deliverMessage(const QDBusMessage &message);
    void forgetAnswers();

    QDBusConnection fConnection;
    bool fHooked = false;
    bool fWatchingNames = false;
    uint fOwnUid;
    UidLookup fUidLookup;
    QHash<QString, Peer> fPeers; // unique bus names are never reused while the bus lives
    std::deque<QDBusMessage> fWaiting;
    bool fBusDaemonAsked = false;
    bool fBusDaemonPending = false;
    std::optional<uint> fBusDaemonUid;
};
