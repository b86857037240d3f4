#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

// The system-wide broadcast between the applications of one user: named notifications with a
// property-list dictionary as user information. Every observer of a name receives every broadcast
// under it, including the ones its own process posted, so messages say who sent them.
//
// Delivery always happens on the main thread's event loop, one notification at a time, never
// inside post(), and regardless of whether any window is shown or active.
class DistributedNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const QString &name, const QVariantMap &userInfo)>;

    ~DistributedNotificationCenter() override;

    // The process's centre: the session-bus centre, created on first use and owned by the
    // application object, unless a test has installed another one.
    static DistributedNotificationCenter *defaultCenter();
    // Test seam: makes center the process's centre (not owned); nullptr restores the default.
    static void setDefaultCenterForTesting(DistributedNotificationCenter *center);

    // Broadcasts name with userInfo (property-list values only; a value of another kind is left
    // out with a diagnostic line). False when the notification could not be handed to the
    // transport (not connected, too large); posting is otherwise fire-and-forget.
    virtual bool post(const QString &name, const QVariantMap &userInfo = {}) = 0;
    // Returns once everything posted so far has left the process, for short-lived posters about
    // to exit. It may wait for the transport, so nothing on a guest's or a button's path calls it:
    // what is posted leaves in order without it.
    virtual void flush() {}

    // Calls callback for every notification under one of names; an empty list observes every
    // name. The registration ends with removeObserver() or when observer is destroyed; observer
    // is only a key and is never called itself.
    void addObserver(const QObject *observer, const QStringList &names, Callback callback);
    void addObserver(const QObject *observer, const QString &name, Callback callback);
    // Ends every registration of observer, or only those for name.
    void removeObserver(const QObject *observer);
    void removeObserver(const QObject *observer, const QString &name);

    // True when some registration covers name.
    bool isObserved(const QString &name) const;

signals:
    // Emitted before the callbacks for each notification delivered to this process, that is for
    // every notification under an observed name.
    void notificationReceived(const QString &name, const QVariantMap &userInfo);

protected:
    explicit DistributedNotificationCenter(QObject *parent = nullptr);

    // Implementations call this on the main thread for each notification that arrived; it hands
    // the notification to the observers of its name.
    void deliver(const QString &name, const QVariantMap &userInfo);

    // Called when the set of observed names changes, so a transport can listen only to what it
    // needs. observeAll is true while some registration observes every name.
    virtual void observedNamesChanged(const QStringList &names, bool observeAll);

private:
    struct Registration
    {
        quint64 id = 0;
        const QObject *observer = nullptr;
        QStringList names; // empty: every name
        Callback callback;
    };

    void removeWhere(const std::function<bool(Registration &)> &predicate);
    void announceNames();

    std::vector<Registration> fRegistrations;
    quint64 fNextId = 1;
};
