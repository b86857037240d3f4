/*
 * Keeps the registrations that tie observer objects and names to callbacks, and hands each
 * arriving notification to those that match; an empty name list stands for every name. Changes to
 * the registrations end in announceNames, which passes the combined names to observedNamesChanged,
 * where a subclass starts or stops listening. What the subclass then receives comes back through
 * deliver. The process-wide default centre is built on the first request for it.
 */
#include "messaging/DistributedNotificationCenter.h"

#include "messaging/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace {

// A QPointer turns null when its object is destroyed, so a deleted test centre stops taking
// precedence and a deleted bus centre is built anew on the next request.
QPointer<DistributedNotificationCenter> gTestCenter;
QPointer<DistributedNotificationCenter> gBusCenter;

} // namespace

DistributedNotificationCenter::DistributedNotificationCenter(QObject *parent)
    : QObject(parent)
{
}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter *DistributedNotificationCenter::defaultCenter()
{
    if (gTestCenter)
        return gTestCenter;
    if (!gBusCenter) {
        // Owned by the application object, so it goes before the bus connection does.
        gBusCenter = new DBusNotificationCenter(QCoreApplication::instance());
    }
    return gBusCenter;
}

void DistributedNotificationCenter::setDefaultCenterForTesting(
    DistributedNotificationCenter *center)
{
    // The pointer is not owned here; null brings the bus centre back.
    gTestCenter = center;
}

void DistributedNotificationCenter::addObserver(const QObject *observer, const QStringList &names,
                                                Callback callback)
{
    if (!observer || !callback)
        return;
    // Looked up before the new registration is stored, so an observer with several registrations
    // still gets a single destroyed connection.
    const bool known =
        std::any_of(fRegistrations.begin(), fRegistrations.end(),
                    [observer](const Registration &r) { return r.observer == observer; });
    if (!known) {
        connect(observer, &QObject::destroyed, this,
                [this, observer] { removeObserver(observer); });
    }
    QStringList unique = names;
    unique.removeDuplicates();
    fRegistrations.push_back({fNextId++, observer, unique, std::move(callback)});
    announceNames();
}

void DistributedNotificationCenter::addObserver(const QObject *observer, const QString &name,
                                                Callback callback)
{
    addObserver(observer, QStringList{name}, std::move(callback));
}

void DistributedNotificationCenter::removeObserver(const QObject *observer)
{
    removeWhere([observer](Registration &r) { return r.observer == observer; });
    disconnect(observer, &QObject::destroyed, this, nullptr);
}

void DistributedNotificationCenter::removeObserver(const QObject *observer, const QString &name)
{
    // A registration for every name has no single name to take out, so it stays.
    removeWhere([observer, &name](Registration &r) {
        if (r.observer != observer || r.names.isEmpty())
            return false;
        // Taking "a" from {"a", "b"} leaves {"b"} registered. Taking "b" as well empties the list,
        // and the registration must then go, because an empty list would match every name.
        r.names.removeAll(name);
        return r.names.isEmpty();
    });
    // The destroyed connection serves all registrations of the observer, so it is cut only after
    // the last one; cutting it earlier would leave a dangling observer pointer behind.
    const bool remains =
        std::any_of(fRegistrations.begin(), fRegistrations.end(),
                    [observer](const Registration &r) { return r.observer == observer; });
    if (!remains)
        disconnect(observer, &QObject::destroyed, this, nullptr);
}

bool DistributedNotificationCenter::isObserved(const QString &name) const
{
    return std::any_of(
        fRegistrations.begin(), fRegistrations.end(),
        [&name](const Registration &r) { return r.names.isEmpty() || r.names.contains(name); });
}

void DistributedNotificationCenter::removeWhere(
    const std::function<bool(Registration &)> &predicate)
{
    // The predicate may also narrow a registration's names, so the names are announced anyway.
    fRegistrations.erase(std::remove_if(fRegistrations.begin(), fRegistrations.end(), predicate),
                         fRegistrations.end());
    announceNames();
}

// Runs after every addition or removal even if the names come out the same, so an override must
// cope with repeated identical calls.
void DistributedNotificationCenter::announceNames()
{
    QStringList names;
    bool all = false;
    for (const Registration &r : fRegistrations) {
        // Such a registration adds nothing to the list, so the flag carries it: {"b", "a"} beside
        // an empty list is announced as a, b and true.
        if (r.names.isEmpty())
            all = true;
        names += r.names;
    }
    names.removeDuplicates();
    names.sort();
    observedNamesChanged(names, all);
}

void DistributedNotificationCenter::observedNamesChanged(const QStringList &, bool)
{
}

void DistributedNotificationCenter::deliver(const QString &name, const QVariantMap &userInfo)
{
    if (!isObserved(name))
        return;
    // Directly connected slots run before the ids are gathered, so registrations they add or
    // remove already count for this notification.
    emit notificationReceived(name, userInfo);

    // A callback may add or remove registrations (its own included), so work from the ids that
    // matched when the notification arrived and skip those removed meanwhile.
    std::vector<quint64> ids;
    for (const Registration &r : fRegistrations) {
        if (r.names.isEmpty() || r.names.contains(name))
            ids.push_back(r.id);
    }
    for (const quint64 id : ids) {
        const auto it = std::find_if(fRegistrations.begin(), fRegistrations.end(),
                                     [id](const Registration &r) { return r.id == id; });
        if (it == fRegistrations.end())
            continue;
        // An earlier callback may have taken just this name out, leaving the registration in place
        // under the same id.
        if (!it->names.isEmpty() && !it->names.contains(name))
            continue;
        const Callback callback = it->callback; // the registration may go away inside the call
        callback(name, userInfo);
    }
}
