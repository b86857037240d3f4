#pragma once

#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "messaging/DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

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
// which the bus lets through however deep they go. Each level is an empty type with a marshaller
// of its own rather than QList<QList<...>>: nested container types make the compiler generate
// their whole meta-type support once per level, which takes minutes to build.
template<int N>
struct NestedArrays
{
    static_assert(N > 0);
};

template<int N>
QDBusArgument &operator<<(QDBusArgument &arg, const NestedArrays<N> &)
{
    if constexpr (N == 1) {
        arg.beginArray(QMetaType::fromType<int>());
        arg << 1;
    } else {
        arg.beginArray(QMetaType::fromType<NestedArrays<N - 1>>());
        arg << NestedArrays<N - 1>{};
    }
    arg.endArray();
    return arg;
}

// Never read back: the tests only send these.
template<int N>
const QDBusArgument &operator>>(const QDBusArgument &arg, NestedArrays<N> &)
{
    return arg;
}

template<int N>
NestedArrays<N> nestedValue()
{
    return {};
}

template<int N>
void registerNested()
{
    if constexpr (N > 0) {
        registerNested<N - 1>();
        qDBusRegisterMetaType<NestedArrays<N>>();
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

// A round trip to the bus on connection: once it returns, the bus has passed on everything the
// connection sent before.
inline bool pingBus(const QDBusConnection &connection)
{
    return connection
               .call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus.Peer"),
                                                    QStringLiteral("Ping")),
                     QDBus::Block)
               .type() == QDBusMessage::ReplyMessage;
}

// Starts `gdbus emit`, which connects, sends one Notification signal and leaves the bus at
// once, as a capture script does. userInfo is in GVariant text form, such as
// {'senderApp': <'QUIL-X Share.app'>}. An empty address means the session bus. (The address goes
// in the environment: with --address, gdbus skips the bus's greeting and the bus drops the
// signal.)
inline void startGdbusEmit(QProcess &process, const QString &name, const QString &userInfo,
                           const QString &address = QString())
{
    if (!address.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        process.setProcessEnvironment(env);
    }
    process.start(
        QStringLiteral("gdbus"),
        {QStringLiteral("emit"), QStringLiteral("--session"), QStringLiteral("--object-path"),
         QStringLiteral("/quil/DistributedNotificationCenter"), QStringLiteral("--signal"),
         QStringLiteral("quil.DistributedNotificationCenter.Notification"),
         QStringLiteral("'%1'").arg(name), userInfo});
}

// The path of test-bus-peer, the test helper beside the test programs: one connection that
// posts a notification for each line it reads and leaves the bus when its input ends.
inline QString busPeerPath()
{
    return AppPaths::executableDir() + QStringLiteral("/test-bus-peer");
}

// Why this process cannot start programs as another user (empty when it can).
inline QString whyNoOtherUser()
{
    if (::geteuid() != 0)
        return QStringLiteral("posting as another user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("needs setpriv");
    return QString();
}

// A bus of the test's own that, unlike a session bus, lets every user connect: there the check of
// the sender's user is all that keeps another user's notifications out.
class OpenBus
{
public:
    OpenBus()
    {
        const QString config = fDir.path() + QStringLiteral("/bus.conf");
        const QString socket =
            QStringLiteral("quil-test-") + QUuid::createUuid().toString(QUuid::Id128);
        // Plain literals, not a raw string: moc reads this header too and loses its way in one.
        const char *const text = "<!DOCTYPE busconfig PUBLIC"
                                 " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                 "busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:abstract=%1</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        TestSupport::writeFile(config, QString::fromLatin1(text).arg(socket).toUtf8());
        fDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!fDaemon.waitForStarted())
            return;
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                out += fDaemon.readAllStandardOutput();
                return out.contains('\n') || fDaemon.state() == QProcess::NotRunning;
            },
            10000);
        fAddress = QString::fromUtf8(out.trimmed());
    }
    ~OpenBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("open-bus"));
        resume();
        fDaemon.terminate();
        fDaemon.waitForFinished();
    }

    QString address() const { return fAddress; }
    // The environment of a program that is to use this bus as its session bus.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), fAddress);
        return env;
    }
    // Starts program on this bus as the user nobody (uid 65534), see whyNoOtherUser().
    void startAsNobody(QProcess &process, const QString &program,
                       const QStringList &arguments) const
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("HOME"), QStringLiteral("/"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                      QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), program} +
                          arguments);
    }
    // Stops the daemon and lets it go on, as a bus that for a while answers nobody.
    bool pause() { return signalDaemon(SIGSTOP); }
    bool resume() { return signalDaemon(SIGCONT); }
    QDBusConnection connection() const
    {
        return QDBusConnection::connectToBus(fAddress, QStringLiteral("open-bus"));
    }

private:
    bool signalDaemon(int signal)
    {
        const qint64 pid = fDaemon.processId();
        return pid > 0 && ::kill(pid_t(pid), signal) == 0;
    }

    QTemporaryDir fDir;
    QProcess fDaemon;
    QString fAddress;
};

} // namespace BusTest
