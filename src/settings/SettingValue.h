#pragma once

#include <QString>
#include <QVariant>

// How a stored settings value reads as a boolean, a number or a text. A stored number converts,
// and so does numeric text ("12", "2.5"; "YES"/"true" and "NO"/"false" as booleans); anything
// else, an absent value included, reads as false, 0 or empty text.
namespace SettingValue {

bool toBool(const QVariant &value);
qlonglong toInteger(const QVariant &value);
double toDouble(const QVariant &value);
// Text as it is; a number in decimal; a boolean as "1" or "0"; anything else empty.
QString toString(const QVariant &value);

// The value in the form the property-list reader produces (qlonglong integers, double reals,
// QVariantList arrays, UTC dates), so stored values compare equal whatever type they came in.
QVariant normalized(const QVariant &value);

// Both absent, or of one type and equal (a stored 1 and true differ).
bool same(const QVariant &a, const QVariant &b);

} // namespace SettingValue
