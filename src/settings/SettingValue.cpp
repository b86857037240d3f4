/*
 * Reads a QVariant as a boolean, integer, double or text by branching on its meta type, with a
 * neutral result for types that no branch takes. Text that may hold a number goes through one
 * shared parser, and reals bound for an integer through one clamping step. Real types are tested
 * before the general number test, which accepts them too. A second pair of functions brings
 * values, nested ones included, to common types and compares them without conversion. Nothing here
 * keeps state between calls.
 */
#include "settings/SettingValue.h"

#include "plist/PropertyList.h"

#include <QDateTime>
#include <QLocale>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace SettingValue {

namespace {

// Asks kindOf about a default-constructed value of the type, so the answer depends on the type
// alone and not on what a setting holds.
bool isNumberType(int id)
{
    using PropertyList::Kind;
    const Kind kind = PropertyList::kindOf(QVariant(QMetaType(id)));
    return kind == Kind::Integer || kind == Kind::Real;
}

bool isRealType(int id)
{
    return id == QMetaType::Double || id == QMetaType::Float;
}

// Numeric text: optional blanks around an optionally signed decimal number in the C locale.
bool parseNumber(const QString &text, double *real, qlonglong *integer, bool *isInteger)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // Integers are tried first because a double holds whole numbers exactly only up to 2^53. "12"
    // ends here; "2.5", or digits too large for 64 bits, go on to the real parse below. On failure
    // the outputs stay untouched, so callers set them beforehand.
    const qlonglong i = t.toLongLong(&ok, 10);
    if (ok) {
        *integer = i;
        *real = static_cast<double>(i);
        *isInteger = true;
        return true;
    }
    const double d = QLocale::c().toDouble(t, &ok);
    if (!ok)
        return false;
    *real = d;
    *isInteger = false;
    return true;
}

// Casting a NaN or out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. What remains is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
qlonglong realToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    // The largest qlonglong, 2^63 - 1, becomes 2^63 as a double, so the comparison needs >= to
    // catch 2^63 itself.
    if (d >= static_cast<double>(std::numeric_limits<qlonglong>::max()))
        return std::numeric_limits<qlonglong>::max();
    if (d <= static_cast<double>(std::numeric_limits<qlonglong>::min()))
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(d);
}

} // namespace

bool toBool(const QVariant &value)
{
    const int id = value.metaType().id();
    if (id == QMetaType::Bool)
        return value.toBool();
    // Compared as a double so that a fraction such as 0.4 counts as true instead of being lost in
    // an integer conversion.
    if (isRealType(id))
        return value.toDouble() != 0.0;
    if (isNumberType(id))
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    if (id == QMetaType::QString) {
        const QString t = value.toString().trimmed();
        if (t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        double real = 0;
        qlonglong integer = 0;
        bool isInteger = false;
        // "no" and "false" need no test of their own: they are not numeric, so they end here as
        // false.
        if (!parseNumber(t, &real, &integer, &isInteger))
            return false;
        return isInteger ? integer != 0 : real != 0.0;
    }
    return false;
}

qlonglong toInteger(const QVariant &value)
{
    const int id = value.metaType().id();
    if (id == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isRealType(id))
        return realToInteger(value.toDouble());
    if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
        const qulonglong u = value.toULongLong();
        // Unsigned values above the signed maximum are held at that maximum, so a huge number does
        // not turn negative.
        return u > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())
                   ? std::numeric_limits<qlonglong>::max()
                   : static_cast<qlonglong>(u);
    }
    if (isNumberType(id))
        return value.toLongLong();
    if (id == QMetaType::QString) {
        double real = 0;
        qlonglong integer = 0;
        bool isInteger = false;
        if (!parseNumber(value.toString(), &real, &integer, &isInteger))
            return 0;
        return isInteger ? integer : realToInteger(real);
    }
    return 0;
}

double toDouble(const QVariant &value)
{
    const int id = value.metaType().id();
    if (id == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumberType(id))
        return value.toDouble();
    if (id == QMetaType::QString) {
        double real = 0;
        qlonglong integer = 0;
        bool isInteger = false;
        // The parser fills real for integer text as well, so isInteger need not be checked.
        return parseNumber(value.toString(), &real, &integer, &isInteger) ? real : 0.0;
    }
    return 0.0;
}

QString toString(const QVariant &value)
{
    const int id = value.metaType().id();
    if (id == QMetaType::QString)
        return value.toString();
    if (id == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Uses the fewest digits that still read back as the same double, so 0.1 gives "0.1".
    if (isRealType(id))
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt)
        return QString::number(value.toULongLong());
    if (isNumberType(id))
        return QString::number(value.toLongLong());
    return {};
}

QVariant normalized(const QVariant &value)
{
    const int id = value.metaType().id();
    if (id == QMetaType::Float)
        return QVariant(static_cast<double>(value.toFloat()));
    if (isNumberType(id) && !isRealType(id)) {
        if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt)
            return QVariant(static_cast<qlonglong>(value.toULongLong()));
        return QVariant(value.toLongLong());
    }
    if (id == QMetaType::QDateTime)
        return QVariant(value.toDateTime().toUTC());
    // A string list becomes a list of QVariant strings, and each item is normalized in turn, so
    // nested lists and maps are covered.
    if (id == QMetaType::QStringList || id == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant &item : value.toList())
            list.append(normalized(item));
        return list;
    }
    if (id == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalized(it.value());
        return map;
    }
    return value;
}

bool same(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // The types are compared first because QVariant's own == converts between numeric types and
    // would call 1 and 1.0 equal.
    return a.metaType() == b.metaType() && a == b;
}

} // namespace SettingValue
