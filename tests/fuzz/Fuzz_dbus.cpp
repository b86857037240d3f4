// The conversion of a received distributed notification into property-list values, on any
// message a peer can put on the bus. Each input is a D-Bus signature, a zero byte and a
// little-endian message body. The body becomes a Notification signal that libdbus checks as the
// bus daemon would (a message it refuses never reaches the station), goes over a real
// peer-to-peer connection into QtDBus, and what QtDBus hands over is decoded as the notification
// centre decodes it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDeadlineTimer>
#include <QObject>

#include <dbus/dbus.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "FuzzSupport.h"
#include "messaging/PlistDBus.h"
#include "plist/PropertyList.h"

namespace {

const char kPath[] = "/quil/DistributedNotificationCenter";
const char kInterface[] = "quil.DistributedNotificationCenter";
const char kMember[] = "Notification";

// The wire form of one signal message, little-endian, with the given signature and body.
class WireMessage
{
public:
    QByteArray build(const QByteArray &signature, const QByteArray &body)
    {
        fOut.clear();
        fOut.append('l');
        fOut.append(char(DBUS_MESSAGE_TYPE_SIGNAL));
        fOut.append(char(DBUS_HEADER_FLAG_NO_REPLY_EXPECTED));
        fOut.append(char(DBUS_MAJOR_PROTOCOL_VERSION));
        putU32(quint32(body.size()));
        putU32(1); // serial
        const qsizetype fieldsLength = fOut.size();
        putU32(0);
        const qsizetype fieldsStart = fOut.size();
        putField(DBUS_HEADER_FIELD_PATH, 'o', kPath);
        putField(DBUS_HEADER_FIELD_INTERFACE, 's', kInterface);
        putField(DBUS_HEADER_FIELD_MEMBER, 's', kMember);
        if (!signature.isEmpty()) {
            align(8);
            fOut.append(char(DBUS_HEADER_FIELD_SIGNATURE));
            fOut.append("\1g", 3);
            fOut.append(char(signature.size()));
            fOut.append(signature);
            fOut.append('\0');
        }
        const quint32 length = quint32(fOut.size() - fieldsStart);
        std::memcpy(fOut.data() + fieldsLength, &length, sizeof length);
        align(8);
        fOut.append(body);
        return fOut;
    }

private:
    void align(int n)
    {
        while (fOut.size() % n)
            fOut.append('\0');
    }
    void putU32(quint32 v)
    {
        align(4);
        fOut.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    void putField(int code, char type, const char *text)
    {
        align(8);
        fOut.append(char(code));
        fOut.append('\1');
        fOut.append(type);
        fOut.append('\0');
        putU32(quint32(std::strlen(text)));
        fOut.append(text, qsizetype(std::strlen(text)) + 1);
    }

    QByteArray fOut;
};

// Equal as property-list values, with a NaN equal to itself.
bool samePropertyList(const QVariant &a, const QVariant &b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!samePropertyList(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!samePropertyList(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

class Receiver : public QObject
{
    Q_OBJECT
public:
    int received = 0;

public Q_SLOTS:
    void onMessage(const QDBusMessage &message)
    {
        ++received;
        const PlistDBus::Decoded decoded =
            PlistDBus::decode(message.signature(), message.arguments());
        if (!decoded.ok) {
            FUZZ_CHECK(!decoded.error.isEmpty());
            FUZZ_CHECK(decoded.userInfo.isEmpty());
            return;
        }
        // What the receivers get is a property-list value already in the form they see, and
        // within the limits.
        FUZZ_CHECK(PropertyList::isPropertyListValue(decoded.userInfo));
        FUZZ_CHECK(samePropertyList(PlistDBus::normalized(decoded.userInfo), decoded.userInfo));
        FUZZ_CHECK(PlistDBus::depthOf(decoded.userInfo) <= PlistDBus::kMaxDepth);
        FUZZ_CHECK(PlistDBus::sizeOf(decoded.userInfo) <= PlistDBus::kMaxSize);
    }
};

Receiver *gReceiver = nullptr;
DBusConnection *gClient = nullptr;
WireMessage gWire;

void pumpUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            FuzzSupport::fail("the peer connection answers within 10 s", __FILE__, __LINE__);
        dbus_connection_read_write(gClient, 1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    gReceiver = new Receiver;
    auto *server = new QDBusServer(QStringLiteral("unix:dir=") +
                                   QString::fromLocal8Bit(FuzzSupport::scratchFolder()));
    bool connected = false;
    QObject::connect(server, &QDBusServer::newConnection, [&connected](QDBusConnection peer) {
        connected =
            peer.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                         QString::fromLatin1(kMember), gReceiver, SLOT(onMessage(QDBusMessage)));
    });
    DBusError error;
    dbus_error_init(&error);
    gClient = dbus_connection_open_private(server->address().toUtf8().constData(), &error);
    if (!gClient) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", qPrintable(server->address()),
                     error.message);
        return 1;
    }
    pumpUntil([&connected] { return connected && dbus_connection_get_is_authenticated(gClient); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = FuzzSupport::bytesOf(data, size);
    const qsizetype zero = input.indexOf('\0');
    if (zero < 0 || zero > DBUS_MAXIMUM_SIGNATURE_LENGTH)
        return 0;
    const QByteArray signature = input.left(zero);
    // File descriptors need a connection that passes them; the bus hands none to the station.
    if (signature.contains('h'))
        return 0;
    const QByteArray wire = gWire.build(signature, input.mid(zero + 1));
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *message = dbus_message_demarshal(wire.constData(), int(wire.size()), &error);
    if (!message) {
        dbus_error_free(&error);
        return 0;
    }
    const int before = gReceiver->received;
    dbus_connection_send(gClient, message, nullptr);
    dbus_message_unref(message);
    pumpUntil([before] { return gReceiver->received > before; });
    return 0;
}

#include "Fuzz_dbus.moc"
