/*
 * Converts user information between the form receivers see and the D-Bus wire, in both directions.
 * On the way out, normalized() brings values to a few fixed types, depthOf() and sizeOf() measure
 * the result, and toWire() narrows its integers. On the way in, decode() checks the signature and
 * lets one Reader descend through the arguments, with the running size and the first error shared
 * by all levels. A value of an unsupported kind is left out alone, whereas a broken limit refuses
 * the whole message.
 */
#include "messaging/PlistDBus.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QDateTime>
#include <QStringList>

#include <limits>
#include <optional>

namespace PlistDBus {

namespace {

// Counts UTF-8 bytes without encoding the text. A high surrogate is charged the four bytes of its
// whole pair and the low one nothing, so "é" counts 2, "€" 3 and an emoji outside the basic plane
// 4 + 0.
qsizetype utf8Size(QStringView text)
{
    qsizetype size = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            size += 1;
        else if (u < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(u))
            size += 4;
        else if (!QChar::isLowSurrogate(u))
            size += 3;
    }
    return size;
}

// Flat charge for a value that is neither text, data nor container. sizeOf() and Reader both use
// it, so the two sides measure a message alike.
constexpr qsizetype kScalarSize = 8;

std::optional<QVariant> normalizedValue(const QVariant &value, const QString &path,
                                        QStringList *dropped);

// Builds the key path on the way down, for reporting only: an unsupported second element in the
// list under "b" inside "a" is reported as "a.b[1]". The entry is left out and its neighbours
// stay.
QVariantMap normalizedMap(const QVariantMap &map, const QString &path, QStringList *dropped)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString keyPath = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
        if (auto v = normalizedValue(it.value(), keyPath, dropped))
            out.insert(it.key(), *v);
    }
    return out;
}

std::optional<QVariant> normalizedValue(const QVariant &value, const QString &path,
                                        QStringList *dropped)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Compared while still unsigned: 2^63 cast first would turn negative and pass for an
        // ordinary integer.
        if (u <= qulonglong(std::numeric_limits<qlonglong>::max()))
            return QVariant(qlonglong(u));
        break; // beyond every property-list integer
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        // An invalid date has no text to send, so it is left out and reported like an unsupported
        // type.
        if (date.isValid())
            return QVariant(dateText(date));
        break;
    }
    // Both list types come out as QVariantList, so receivers meet one kind of array. A left-out
    // element closes the gap while the reported index is that of the input: of three elements with
    // a bad middle one, two remain and "[1]" is reported.
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        const QVariantList in = value.toList();
        for (qsizetype i = 0; i < in.size(); ++i) {
            if (auto v = normalizedValue(in.at(i), path + QStringLiteral("[%1]").arg(i), dropped))
                out.append(*v);
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
        return QVariant(normalizedMap(value.toMap(), path, dropped));
    default:
        break;
    }
    // Reached only by the cases that break; a container never gets here, even when everything
    // inside it was left out.
    if (dropped)
        dropped->append(path);
    return std::nullopt;
}

// QtDBus picks the wire type from the C++ type, so narrowing to int is what makes an integer
// travel as "i": 2147483647 becomes int, 2147483648 stays qlonglong and travels as "x". Containers
// are rebuilt so that the rule reaches nested integers too.
QVariant wireValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max())
            return QVariant(int(n));
        return value;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &v : value.toList())
            out.append(wireValue(v));
        return QVariant(out);
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), wireValue(it.value()));
        return QVariant(out);
    }
    default:
        return value;
    }
}

// Walks received values. Every extraction from a QDBusArgument is preceded by a check of the
// element's type: reading the wrong type aborts inside libdbus.
class Reader
{
public:
    explicit Reader(const Limits &limits)
        : fLimits(limits)
    {
    }

    // The error text doubles as the failure flag, so an error must never be set to an empty text.
    bool failed() const { return !fError.isEmpty(); }
    QString error() const { return fError; }

    // Charges bytes to the whole message; a total of exactly maxSize still passes. False also
    // after an earlier failure of any kind, so a caller can stop on the result alone, and the
    // first error is the one kept.
    bool account(qsizetype bytes)
    {
        fSize += bytes;
        if (fSize > fLimits.maxSize && !failed())
            fError = QStringLiteral("larger than %1 bytes").arg(fLimits.maxSize);
        return !failed();
    }

    // Must be called with a container's own depth before its content is read, which also bounds
    // the recursion. With a maxDepth of 32, level 32 is read and level 33 fails.
    bool enter(int depth)
    {
        if (depth > fLimits.maxDepth && !failed())
            fError = QStringLiteral("nested deeper than %1 levels").arg(fLimits.maxDepth);
        return !failed();
    }

    // Reads a dictionary with text keys whose signature the caller has checked; depth is its own.
    QVariantMap readMap(const QDBusArgument &arg, int depth)
    {
        QVariantMap map;
        if (!enter(depth))
            return map;
        arg.beginMap();
        // Without the check of failed(), the loop would go on through the rest of a message
        // already refused.
        while (!failed() && !arg.atEnd()) {
            arg.beginMapEntry();
            QString key;
            arg >> key;
            std::optional<QVariant> value;
            // The key is charged even when its value is left out later. If it breaks the limit,
            // the value stays unread, which is harmless because the loop then ends.
            if (account(utf8Size(key)))
                value = readCurrent(arg, depth);
            arg.endMapEntry();
            // An absent value takes its key with it; when a key occurs twice, the later value
            // replaces the earlier.
            if (value)
                map.insert(key, *value);
        }
        arg.endMap();
        return map;
    }

    // Consumes the current element of arg; depth is that of the container holding it.
    std::optional<QVariant> readCurrent(const QDBusArgument &arg, int depth)
    {
        const QString signature = arg.currentSignature();
        // Each branch has to consume the element, or the loops in readMap() and readArray() would
        // not advance to atEnd(). Only a broken limit may leave it unread, since failed() ends
        // those loops.
        switch (arg.currentType()) {
        case QDBusArgument::BasicType:
            return readBasic(arg, signature);
        // The variant is only a wrapper, so its content is judged at the unchanged depth of the
        // container around it.
        case QDBusArgument::VariantType: {
            QDBusVariant variant;
            arg >> variant;
            return readDemarshalled(variant.variant(), depth);
        }
        case QDBusArgument::ArrayType:
            // A byte array is data, not a list: read in one piece and charged one byte per
            // element, where readArray() would charge each byte as a scalar.
            if (signature == QLatin1String("ay")) {
                QByteArray data;
                arg >> data;
                if (!account(data.size()))
                    return std::nullopt;
                return QVariant(data);
            }
            return readArray(arg, depth + 1);
        case QDBusArgument::MapType:
            // Matches text keys with any value type, such as "a{sv}" or "a{si}"; other
            // dictionaries fall through to be skipped.
            if (signature.startsWith(QLatin1String("a{s")))
                return QVariant(readMap(arg, depth + 1));
            break;
        default:
            break;
        }
        arg.asVariant(); // reads any type safely; the value itself is of no use here
        return std::nullopt;
    }

private:
    // The one-letter signature selects a variable of exactly the matching C++ type for the
    // extraction. Every integer width then ends as qlonglong, the same form normalized() gives.
    std::optional<QVariant> readBasic(const QDBusArgument &arg, const QString &signature)
    {
        const QChar code = signature.size() == 1 ? signature.at(0) : QChar();
        std::optional<QVariant> value;
        switch (code.unicode()) {
        // Text is charged by its length and returns here; the cases that break share the flat
        // charge below.
        case 's': {
            QString text;
            arg >> text;
            if (!account(utf8Size(text)))
                return std::nullopt;
            return QVariant(text);
        }
        case 'b': {
            bool b = false;
            arg >> b;
            value = QVariant(b);
            break;
        }
        case 'y': {
            uchar n = 0;
            arg >> n;
            value = QVariant(qlonglong(n));
            break;
        }
        case 'n': {
            short n = 0;
            arg >> n;
            value = QVariant(qlonglong(n));
            break;
        }
        case 'q': {
            ushort n = 0;
            arg >> n;
            value = QVariant(qlonglong(n));
            break;
        }
        case 'i': {
            int n = 0;
            arg >> n;
            value = QVariant(qlonglong(n));
            break;
        }
        case 'u': {
            uint n = 0;
            arg >> n;
            value = QVariant(qlonglong(n));
            break;
        }
        case 'x': {
            qlonglong n = 0;
            arg >> n;
            value = QVariant(n);
            break;
        }
        case 't': {
            qulonglong n = 0;
            arg >> n;
            // A larger number leaves value empty: it has been consumed and is still charged, but
            // counts as absent.
            if (n <= qulonglong(std::numeric_limits<qlonglong>::max()))
                value = QVariant(qlonglong(n));
            break;
        }
        case 'd': {
            double d = 0;
            arg >> d;
            value = QVariant(d);
            break;
        }
        default:
            arg.asVariant(); // object path, signature, file descriptor: no property-list kind
            return std::nullopt;
        }
        if (!account(kScalarSize))
            return std::nullopt;
        return value;
    }

    std::optional<QVariant> readArray(const QDBusArgument &arg, int depth)
    {
        if (!enter(depth))
            return std::nullopt;
        QVariantList list;
        arg.beginArray();
        while (!failed() && !arg.atEnd()) {
            // An absent element is skipped, so the list can be shorter than the array on the wire.
            // After a failure the partial list is still returned, and decode() discards it with
            // the rest.
            if (auto value = readCurrent(arg, depth))
                list.append(*value);
        }
        arg.endArray();
        return QVariant(list);
    }

    // A variant's content, which QtDBus has already turned into a QVariant: basic values, text
    // lists and data directly, nested variants as QDBusVariant, other containers as QDBusArgument.
    std::optional<QVariant> readDemarshalled(const QVariant &value, int depth)
    {
        const QMetaType type = value.metaType();
        // Still encoded, so it goes back to readCurrent(), which adds the container's own level to
        // depth.
        if (type == QMetaType::fromType<QDBusArgument>())
            return readCurrent(qvariant_cast<QDBusArgument>(value), depth);
        if (type == QMetaType::fromType<QDBusVariant>()) {
            // Variants inside variants add no level of their own, but their chain is bounded.
            if (++fVariantChain > 4 * fLimits.maxDepth) {
                // A depth beyond the limit is passed on purpose, to record the usual nesting
                // error.
                enter(std::numeric_limits<int>::max());
                return std::nullopt;
            }
            auto inner = readDemarshalled(qvariant_cast<QDBusVariant>(value).variant(), depth);
            --fVariantChain;
            return inner;
        }
        switch (value.typeId()) {
        case QMetaType::QString:
            if (!account(utf8Size(value.toString())))
                return std::nullopt;
            return value;
        case QMetaType::QByteArray:
            if (!account(value.toByteArray().size()))
                return std::nullopt;
            return value;
        // A text list arrives already extracted and bypasses readArray(), so its level and each
        // text are charged here.
        case QMetaType::QStringList: {
            if (!enter(depth + 1))
                return std::nullopt;
            QVariantList list;
            for (const QString &text : value.toStringList()) {
                if (!account(utf8Size(text)))
                    return std::nullopt;
                list.append(text);
            }
            return QVariant(list);
        }
        // Already in the form receivers see; only the flat charge below remains.
        case QMetaType::Bool:
        case QMetaType::Double:
            break;
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            if (!account(kScalarSize))
                return std::nullopt;
            return QVariant(value.toLongLong());
        case QMetaType::ULongLong:
            if (value.toULongLong() > qulonglong(std::numeric_limits<qlonglong>::max()))
                return std::nullopt;
            if (!account(kScalarSize))
                return std::nullopt;
            return QVariant(value.toLongLong());
        // Nothing has to be skipped here, as the value was already taken out of the message.
        default:
            return std::nullopt;
        }
        if (!account(kScalarSize))
            return std::nullopt;
        return value;
    }

    Limits fLimits;
    // Running total for the whole message, never reduced, so one Reader serves one message.
    qsizetype fSize = 0;
    int fVariantChain = 0;
    QString fError;
};

} // namespace

QVariantMap normalized(const QVariantMap &userInfo, QStringList *dropped)
{
    // The empty starting path keeps a leading "." out of the reported top-level keys.
    return normalizedMap(userInfo, QString(), dropped);
}

QString dateText(const QDateTime &date)
{
    // Converted first so that the text ends in "Z": 14:30 at two hours ahead of UTC gives
    // "12:30:00Z", and 250 ms more gives "12:30:00.250Z".
    const QDateTime utc = date.toUTC();
    return utc.toString(utc.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
}

// Counts as Reader does, with the user information as level 1: a scalar is 0, an empty container
// 1, a map holding a list of numbers 2.
int depthOf(const QVariant &value)
{
    int inner = 0;
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        for (const QVariant &v : value.toList())
            inner = std::max(inner, depthOf(v));
        return inner + 1;
    case QMetaType::QStringList:
        return 1;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            inner = std::max(inner, depthOf(it.value()));
        return inner + 1;
    }
    default:
        return 0;
    }
}

// Containers cost nothing themselves, only their keys and values do: {"ab": 5, "c": "xyz"} gives 2
// + 8 + 1 + 3 = 14.
qsizetype sizeOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return utf8Size(value.toString());
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        qsizetype size = 0;
        for (const QVariant &v : value.toList())
            size += sizeOf(v);
        return size;
    }
    case QMetaType::QVariantMap: {
        qsizetype size = 0;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            size += utf8Size(it.key()) + sizeOf(it.value());
        return size;
    }
    default:
        return kScalarSize;
    }
}

QVariant toWire(const QVariantMap &normalizedUserInfo)
{
    return wireValue(QVariant(normalizedUserInfo));
}

Decoded decode(const QString &signature, const QVariantList &arguments, const Limits &limits)
{
    Decoded result;
    // The prefix leaves the dictionary's value type open, so "sa{ss}" passes as well as "sa{sv}".
    // The count of arguments rules out a signature such as "sa{sv}a{sv}", which has the right
    // start and end. The type checks come last because at() needs both arguments to exist.
    if (arguments.size() != 2 || !signature.startsWith(QLatin1String("sa{s")) ||
        !signature.endsWith(QLatin1Char('}')) ||
        arguments.at(0).metaType() != QMetaType::fromType<QString>() ||
        arguments.at(1).metaType() != QMetaType::fromType<QDBusArgument>()) {
        result.error = QStringLiteral("unexpected signature \"%1\"").arg(signature);
        return result;
    }
    Reader reader(limits);
    result.name = arguments.at(0).toString();
    // The name is charged first, against the same limit as the content.
    if (reader.account(utf8Size(result.name))) {
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(arguments.at(1));
        result.userInfo = reader.readMap(arg, 1);
    }
    if (reader.failed()) {
        // readMap() may have returned the entries read before the failure; they are cleared so
        // that no caller sees half a message. The name stays beside the error.
        result.error = reader.error();
        result.userInfo.clear();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace PlistDBus
