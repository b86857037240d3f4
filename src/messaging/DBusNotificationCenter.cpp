#include "messaging/DBusNotificationCenter.h"

#include "logging/Diagnostics.h"
#include "messaging/PlistDBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

namespace {

constexpr int kFlushTimeoutMs = 5000;
constexpr qsizetype kMaxCachedSenders = 512;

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
        diag(QStringLiteral("Distributed notifications unavailable: no session bus (%1)")
                 .arg(fConnection.lastError().message()));
    }
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    if (fHooked) {
        fConnection.disconnect(QString(), QLatin1String(kObjectPath), QLatin1String(kInterface),
                               QLatin1String(kMember), this, SLOT(onMessage(QDBusMessage)));
    }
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
        diag(QStringLiteral("Notification %1: left out values of no property-list kind: %2")
                 .arg(name, dropped.join(QStringLiteral(", "))));
    }
    if (PlistDBus::depthOf(info) > PlistDBus::kMaxDepth ||
        PlistDBus::sizeOf(info) + PlistDBus::sizeOf(name) > PlistDBus::kMaxSize) {
        diag(QStringLiteral("Notification %1 not posted: larger than %2 bytes or nested deeper "
                            "than %3 levels")
                 .arg(name)
                 .arg(PlistDBus::kMaxSize)
                 .arg(PlistDBus::kMaxDepth));
        return false;
    }
    if (!fConnection.isConnected()) {
        diag(QStringLiteral("Notification %1 not posted: no session bus").arg(name));
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kObjectPath), QLatin1String(kInterface), QLatin1String(kMember));
    signal << name << PlistDBus::toWire(info);
    if (!fConnection.send(signal)) {
        diag(QStringLiteral("Notification %1 not posted: %2")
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
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage reply = fConnection.call(ping, QDBus::Block, kFlushTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        diag(QStringLiteral("Session bus did not answer: %1").arg(reply.errorMessage()));
}

void DBusNotificationCenter::setUidLookupForTesting(UidLookup lookup)
{
    fUidLookup = std::move(lookup);
    fUidCache.clear();
}

void DBusNotificationCenter::setOwnUidForTesting(uint uid)
{
    fOwnUid = uid;
    fUidCache.clear();
}

void DBusNotificationCenter::observedNamesChanged(const QStringList &names, bool observeAll)
{
    const bool wanted = observeAll || !names.isEmpty();
    if (wanted == fHooked || !fConnection.isConnected())
        return;
    const QString path = QLatin1String(kObjectPath);
    const QString interface = QLatin1String(kInterface);
    const QString member = QLatin1String(kMember);
    if (wanted) {
        // Every Notification signal from any sender; the names are sorted out on arrival, and
        // a slot that takes the bare message lets each value be checked before it is read.
        fHooked = fConnection.connect(QString(), path, interface, member, this,
                                      SLOT(onMessage(QDBusMessage)));
        if (!fHooked) {
            diag(QStringLiteral("Cannot observe distributed notifications: %1")
                     .arg(fConnection.lastError().message()));
            return;
        }
        // Once the bus has answered, the match rule is in place: whatever is posted from now
        // on, here or elsewhere, reaches this process.
        flush();
    } else {
        fConnection.disconnect(QString(), path, interface, member, this,
                               SLOT(onMessage(QDBusMessage)));
        fHooked = false;
    }
}

std::optional<uint> DBusNotificationCenter::busUidOf(const QString &sender) const
{
    if (fUidLookup)
        return fUidLookup(sender);
    QDBusConnectionInterface *bus = fConnection.interface();
    if (!bus)
        return std::nullopt;
    const QDBusReply<uint> reply = bus->serviceUid(sender);
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

bool DBusNotificationCenter::isFromOwnUser(const QString &sender)
{
    const auto cached = fUidCache.constFind(sender);
    if (cached != fUidCache.constEnd())
        return *cached == fOwnUid;
    const std::optional<uint> uid = busUidOf(sender);
    if (!uid) {
        diag(QStringLiteral(
                 "Notification from %1 dropped: it left the bus before its user could be checked")
                 .arg(sender));
        return false;
    }
    if (fUidCache.size() >= kMaxCachedSenders)
        fUidCache.clear();
    fUidCache.insert(sender, *uid);
    if (*uid != fOwnUid) {
        diag(QStringLiteral("Notifications from %1 dropped: sent by another user (uid %2)")
                 .arg(sender)
                 .arg(*uid));
        return false;
    }
    return true;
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
    if (!isFromOwnUser(sender))
        return;
    const PlistDBus::Decoded decoded = PlistDBus::decode(signature, arguments);
    if (!decoded.ok) {
        diag(QStringLiteral("Notification %1from %2 dropped: %3")
                 .arg(decoded.name.isEmpty() ? QString()
                                             : shownName(decoded.name) + QLatin1Char(' '),
                      sender, decoded.error));
        return;
    }
    deliver(decoded.name, decoded.userInfo);
}
