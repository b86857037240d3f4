/*
 * Normalises a posted notification, checks it against the PlistDBus limits, records it and queues
 * its delivery to this process's own observers.
 */
#include "messaging/InProcessNotificationCenter.h"

#include "logging/Diagnostics.h"
#include "messaging/PlistDBus.h"

#include <QMetaObject>

InProcessNotificationCenter::InProcessNotificationCenter(QObject *parent)
    : DistributedNotificationCenter(parent)
{
}

InProcessNotificationCenter::~InProcessNotificationCenter() = default;

bool InProcessNotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    QStringList dropped;
    const QVariantMap info = PlistDBus::normalized(userInfo, &dropped);
    if (!dropped.isEmpty())
        diagWarning(QStringLiteral("Notification %1: left out values of no property-list kind: %2")
                        .arg(name, dropped.join(QStringLiteral(", "))));
    // Measured after normalising, so left-out values count for nothing; the name adds to the size.
    if (PlistDBus::depthOf(info) > PlistDBus::kMaxDepth ||
        PlistDBus::sizeOf(info) + PlistDBus::sizeOf(name) > PlistDBus::kMaxSize) {
        diagError(
            QStringLiteral("Notification %1 not posted: too large or nested too deeply").arg(name));
        return false;
    }
    fPosted.append({name, info});
    // The lambda holds its own copies, so the caller's values may go; with this as context, a
    // delivery still queued when the centre is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this, name, info] { deliver(name, info); }, Qt::QueuedConnection);
    return true;
}
