#include "messaging/DBusNotificationCenter.h"

#include "logging/Diagnostics.h"
#include "messaging/PlistDBus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace {

constexpr int kFlushTimeoutMs = 5000;
// The bus answers within a millisecond; a notification waits no longer than this for the answer.
constexpr int kUserLookupTimeoutMs = 2000;
// At most this many notifications wait for their senders' users; beyond, the oldest is judged
// without its answer.
constexpr std::size_t kMaxWaiting = 1024;
// Connections whose users are learnt before they post anything; beyond, only posters are asked
// about.
constexpr qsizetype kMaxPeers = 4096;

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kLeftFirst = QStringLiteral("it left the bus first");

// A call to the bus daemon, asking for the user of the connection name.
QDBusMessage userQuery(const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                       QStringLiteral("GetConnectionUnixUser"));
    call << name;
    return call;
}

// A received name as it may appear in a diagnostic line: short, one line.
QString shownName(const QString &name)
{
    QString shown = name.left(64);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return shown.size() < name.size() ? shown + QStringLiteral("...") : shown;
}

} // namespace

DBusNotificationCenter::DBusNotificationCenter(QObject *parent)
    : DBusNotificationCenter(QDBusConnection::sessionBus(), parent)
{
}

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection &connection, QObject *parent)
    : DistributedNotificationCenter(parent)
    , fConnection(connection)
    , fOwnUid(::geteuid())
{
    if (!fConnection.isConnected()) {
        diagError(QStringLiteral("Distributed notifications unavailable: no session bus (%1)")
                      .arg(fConnection.lastError().message()));
    }
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    unhook();
}

bool DBusNotificationCenter::isConnected() const
{
    return fConnection.isConnected();
}

bool DBusNotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    QStringList dropped;
    const QVariantMap info = PlistDBus::normalized(userInfo, &dropped);
    if (!dropped.isEmpty()) {
        diagWarning(QStringLiteral("Notification %1: left out values of no property-list kind: %2")
                        .arg(name, dropped.join(QStringLiteral(", "))));
    }
    if (PlistDBus::depthOf(info) > PlistDBus::kMaxDepth ||
        PlistDBus::sizeOf(info) + PlistDBus::sizeOf(name) > PlistDBus::kMaxSize) {
        diagError(
            QStringLiteral("Notification %1 not posted: larger than %2 bytes or nested deeper "
                           "than %3 levels")
                .arg(name)
                .arg(PlistDBus::kMaxSize)
                .arg(PlistDBus::kMaxDepth));
        return false;
    }
    if (!fConnection.isConnected()) {
        diagError(QStringLiteral("Notification %1 not posted: no session bus").arg(name));
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kObjectPath), QLatin1String(kInterface), QLatin1String(kMember));
    signal << name << PlistDBus::toWire(info);
    if (!fConnection.send(signal)) {
        diagError(QStringLiteral("Notification %1 not posted: %2")
                      .arg(name, fConnection.lastError().message()));
        return false;
    }
    return true;
}

void DBusNotificationCenter::flush()
{
    if (!fConnection.isConnected())
        return;
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage reply = fConnection.call(ping, QDBus::Block, kFlushTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        diag(QStringLiteral("Session bus did not answer: %1").arg(reply.errorMessage()));
}

void DBusNotificationCenter::setUidLookupForTesting(UidLookup lookup)
{
    fUidLookup = std::move(lookup);
    forgetAnswers();
}

void DBusNotificationCenter::setOwnUidForTesting(uint uid)
{
    fOwnUid = uid;
    forgetAnswers();
}

void DBusNotificationCenter::setBusDaemonUidForTesting(std::optional<uint> uid)
{
    fBusDaemonAsked = true;
    fBusDaemonPending = false;
    fBusDaemonUid = uid;
    judgeWaiting();
}

void DBusNotificationCenter::observedNamesChanged(const QStringList &names, bool observeAll)
{
    const bool wanted = observeAll || !names.isEmpty();
    if (wanted == fHooked || !fConnection.isConnected())
        return;
    if (wanted)
        hook();
    else
        unhook();
}

void DBusNotificationCenter::hook()
{
    // Connections are watched before notifications are: a poster that connects from now on is
    // asked about before its first notification is looked at.
    fWatchingNames =
        fConnection.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"),
                            this, SLOT(onNameOwnerChanged(QString, QString, QString)));
    if (!fWatchingNames) {
        diagWarning(
            QStringLiteral("Cannot watch connections on the bus (%1): each sender's user is asked "
                           "for only when its first notification arrives")
                .arg(fConnection.lastError().message()));
    }
    // Every Notification signal from any sender; the names are sorted out on arrival, and a slot
    // that takes the bare message lets each value be checked before it is read.
    fHooked = fConnection.connect(QString(), QLatin1String(kObjectPath), QLatin1String(kInterface),
                                  QLatin1String(kMember), this, SLOT(onMessage(QDBusMessage)));
    if (!fHooked) {
        diagError(QStringLiteral("Cannot observe distributed notifications: %1")
                      .arg(fConnection.lastError().message()));
        unhook();
        return;
    }
    learnBusDaemonUser();
    // Once the bus has answered, the match rules are in place: whatever is posted from now on,
    // here or elsewhere, reaches this process. This waits once, when the first observer comes.
    flush();
}

void DBusNotificationCenter::unhook()
{
    if (fHooked) {
        fConnection.disconnect(QString(), QLatin1String(kObjectPath), QLatin1String(kInterface),
                               QLatin1String(kMember), this, SLOT(onMessage(QDBusMessage)));
    }
    if (fWatchingNames) {
        fConnection.disconnect(kBusService, kBusPath, kBusService,
                               QStringLiteral("NameOwnerChanged"), this,
                               SLOT(onNameOwnerChanged(QString, QString, QString)));
    }
    fHooked = false;
    fWatchingNames = false;
    fWaiting.clear();
    fPeers.clear();
}

void DBusNotificationCenter::learnUserOf(const QString &name)
{
    Peer &peer = fPeers[name];
    if (fUidLookup) {
        answer(peer, name, std::nullopt, QString());
        return;
    }
    peer.pending = true;
    auto *watcher = new QDBusPendingCallWatcher(
        fConnection.asyncCall(userQuery(name), kUserLookupTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isValid()) {
                    userLearnt(name, reply.value(), QString());
                } else if (reply.error().name() ==
                           QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                    userLearnt(name, std::nullopt, kLeftFirst);
                } else {
                    userLearnt(
                        name, std::nullopt,
                        QStringLiteral("the bus did not name it: %1").arg(reply.error().message()));
                }
            });
}

void DBusNotificationCenter::userLearnt(const QString &name, std::optional<uint> uid,
                                        const QString &why)
{
    const auto it = fPeers.find(name);
    if (it == fPeers.end() || !it->pending)
        return; // left with nothing waiting, or forgotten meanwhile
    answer(*it, name, uid, why);
    judgeWaiting();
}

void DBusNotificationCenter::answer(Peer &peer, const QString &name, std::optional<uint> uid,
                                    const QString &why)
{
    peer.pending = false;
    peer.uid = uid;
    peer.why = why;
    if (fUidLookup) { // a test stands in for the bus, also for what was asked before
        peer.uid = fUidLookup(name);
        peer.why = peer.uid ? QString() : kLeftFirst;
    }
}

void DBusNotificationCenter::learnBusDaemonUser()
{
    if (fBusDaemonAsked)
        return;
    fBusDaemonAsked = true;
    fBusDaemonPending = true;
    auto *watcher = new QDBusPendingCallWatcher(
        fConnection.asyncCall(userQuery(kBusService), kUserLookupTimeoutMs), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (!fBusDaemonPending)
                return; // a test stands in for the answer
            fBusDaemonPending = false;
            const QDBusPendingReply<uint> reply = *call;
            if (reply.isValid()) {
                fBusDaemonUid = reply.value();
            } else {
                diagWarning(QStringLiteral("The bus does not say whose it is (%1): notifications "
                                           "whose senders' users are unknown are dropped")
                                .arg(reply.error().message()));
            }
            judgeWaiting();
        });
}

void DBusNotificationCenter::forgetAnswers()
{
    for (auto it = fPeers.begin(); it != fPeers.end();) {
        if (!it->pending && it->waiting == 0)
            it = fPeers.erase(it);
        else
            ++it;
    }
}

void DBusNotificationCenter::onNameOwnerChanged(const QString &name, const QString &oldOwner,
                                                const QString &newOwner)
{
    // Only unique names (":1.42") are connections; well-known names come and go on them.
    if (!name.startsWith(QLatin1Char(':')) || name == fConnection.baseService())
        return;
    if (oldOwner.isEmpty() && newOwner == name) {
        if (!fPeers.contains(name) && fPeers.size() < kMaxPeers)
            learnUserOf(name);
        return;
    }
    if (!newOwner.isEmpty())
        return;
    // Its notifications arrived before this; those still waiting are judged with what is known.
    const auto it = fPeers.find(name);
    if (it == fPeers.end())
        return;
    if (it->waiting == 0)
        fPeers.erase(it);
    else
        it->gone = true;
}

DBusNotificationCenter::Verdict DBusNotificationCenter::judge(const QString &sender, Peer &peer,
                                                              bool overdue)
{
    if (peer.pending && !overdue)
        return Verdict::Wait;
    if (!peer.pending && peer.uid) {
        if (*peer.uid == fOwnUid)
            return Verdict::Accept;
        if (!peer.reported) {
            diagWarning(
                QStringLiteral("Notifications from %1 dropped: sent by another user (uid %2)")
                    .arg(sender)
                    .arg(*peer.uid));
            peer.reported = true;
        }
        return Verdict::Refuse;
    }
    if (fBusDaemonPending && !overdue)
        return Verdict::Wait;
    const QString why =
        peer.pending ? QStringLiteral("too many notifications wait for their users") : peer.why;
    // A session bus under its standard policy admits only the user it runs as.
    if (fBusDaemonUid && *fBusDaemonUid == fOwnUid) {
        diagWarning(
            QStringLiteral("Notification from %1 accepted with its user unknown (%2): the bus "
                           "runs as this user and under its standard policy admits no other")
                .arg(sender, why));
        return Verdict::Accept;
    }
    diagWarning(
        QStringLiteral("Notification from %1 dropped: its user is unknown (%2) and %3")
            .arg(sender, why,
                 fBusDaemonUid
                     ? QStringLiteral("the bus runs as another user (uid %1)").arg(*fBusDaemonUid)
                     : QStringLiteral("the bus does not say whose it is")));
    return Verdict::Refuse;
}

void DBusNotificationCenter::onMessage(const QDBusMessage &message)
{
    if (message.type() != QDBusMessage::SignalMessage)
        return;
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();

    // Unobserved names cost nothing more than this look at the first argument.
    if (signature.startsWith(QLatin1Char('s')) && !arguments.isEmpty() &&
        arguments.at(0).metaType() == QMetaType::fromType<QString>() &&
        !isObserved(arguments.at(0).toString())) {
        return;
    }
    const QString sender = message.service();
    if (sender != fConnection.baseService()) {
        auto it = fPeers.find(sender);
        if (it == fPeers.end()) {
            // Connections watched from the start leave again; without that watch, or past the
            // bound, what is known of idle ones is let go.
            if (fPeers.size() >= kMaxPeers)
                forgetAnswers();
            learnUserOf(sender);
            it = fPeers.find(sender);
        }
        ++it->waiting;
    }
    fWaiting.push_back(message);
    judgeWaiting();
}

void DBusNotificationCenter::judgeWaiting()
{
    // A delivery may run any code, this centre's own observers included, so nothing is held
    // across it and the queue is looked at afresh each time.
    while (!fWaiting.empty()) {
        const QDBusMessage message = fWaiting.front();
        const QString sender = message.service();
        Verdict verdict = Verdict::Accept; // this process's own connection
        if (sender != fConnection.baseService()) {
            const auto it = fPeers.find(sender);
            if (it == fPeers.end()) {
                // A sender with notifications waiting is never forgotten; were it to be, its
                // notification is dropped rather than left to hold up the rest.
                fWaiting.pop_front();
                continue;
            }
            verdict = judge(sender, *it, fWaiting.size() > kMaxWaiting);
            if (verdict == Verdict::Wait)
                return;
            if (--it->waiting == 0 && it->gone)
                fPeers.erase(it);
        }
        fWaiting.pop_front();
        if (verdict == Verdict::Accept)
            deliverMessage(message);
    }
}

void DBusNotificationCenter::deliverMessage(const QDBusMessage &message)
{
    const PlistDBus::Decoded decoded = PlistDBus::decode(message.signature(), message.arguments());
    if (!decoded.ok) {
        diagWarning(QStringLiteral("Notification %1from %2 dropped: %3")
                        .arg(decoded.name.isEmpty() ? QString()
                                                    : shownName(decoded.name) + QLatin1Char(' '),
                             message.service(), decoded.error));
        return;
    }
    deliver(decoded.name, decoded.userInfo);
}
