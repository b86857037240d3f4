#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Property-list values on the D-Bus wire of the distributed notifications.
//
// Sent: text s, boolean b, integer i when it fits 32 bits else x,
// real d, data ay, array av, dictionary a{sv}, date s (ISO 8601, UTC).
// Received: any integer width, nested variants, arrays of any element type and dictionaries with
// text keys; anything else (object paths, signatures, file descriptors, structures, dictionaries
// with other keys) counts as absent: a dictionary entry or array element of that type is left out.
namespace PlistDBus {

// Notifications nested deeper than this many arrays and dictionaries (the user information being
// the first) are refused whole.
inline constexpr int kMaxDepth = 32;
// Notifications whose name, keys, texts and data add up to more than this many bytes are refused.
inline constexpr qsizetype kMaxSize = 1024 * 1024;

struct Limits
{
    int maxDepth = kMaxDepth;
    qsizetype maxSize = kMaxSize;
};

// The form in which receivers see userInfo: dates become ISO 8601 UTC text, every integer a
// qlonglong, every real a double, text lists arrays; values that are no property-list value
// (integers beyond 64-bit signed included) are left out, their key paths, if asked, in dropped.
QVariantMap normalized(const QVariantMap &userInfo, QStringList *dropped = nullptr);

// ISO 8601 UTC text of a date ("2024-05-01T12:30:00Z", milliseconds only when not zero).
QString dateText(const QDateTime &date);

// Depth (dictionaries and arrays; the top value counts) and approximate payload size of a
// normalised value, as the receivers judge them.
int depthOf(const QVariant &value);
qsizetype sizeOf(const QVariant &value);

// What a posted notification's user information becomes in a QDBusMessage: a normalised map
// whose integers that fit 32 bits are int, so that QtDBus marshals exactly the wire format.
QVariant toWire(const QVariantMap &normalizedUserInfo);

struct Decoded
{
    bool ok = false;
    QString name;
    QVariantMap userInfo;
    QString error; // why the notification was refused
};

// Reads one received Notification signal from its D-Bus signature and its arguments as QtDBus
// demarshalled them. Checks each value's type before reading it.
Decoded decode(const QString &signature, const QVariantList &arguments, const Limits &limits = {});

} // namespace PlistDBus
