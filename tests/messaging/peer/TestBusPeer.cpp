// test-bus-peer NAME: a sibling application reduced to one bus connection, for the tests that
// need a peer of another user to post at a moment they choose. For each line read from standard
// input it posts the notification NAME with "senderApp" "QUIL-X Share.app" and "line" the line,
// and writes "sent" once the bus has passed it on; when the input ends it leaves the bus at once.
// It first writes its unique bus name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool pingBus(const QDBusConnection &bus)
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block).type() == QDBusMessage::ReplyMessage;
}

void say(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: test-bus-peer NAME\n", stderr);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "test-bus-peer: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say(bus.baseService());
    std::string line;
    while (std::getline(std::cin, line)) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/quil/DistributedNotificationCenter"),
            QStringLiteral("quil.DistributedNotificationCenter"), QStringLiteral("Notification"));
        signal << name
               << QVariantMap{{QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")},
                              {QStringLiteral("line"), QString::fromStdString(line)}};
        if (!bus.send(signal) || !pingBus(bus))
            return 1;
        say(QStringLiteral("sent"));
    }
    return 0;
}
