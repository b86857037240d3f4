#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The JSON form of property-list values used on quil-notify's command line and output and in the
// entry journal: JSON's own kinds map one to one (numbers without fraction or exponent are
// integers), and the two kinds JSON lacks are one-key objects, {"$data": BASE64} and
// {"$date": ISO8601}.
namespace JsonPlist {

// Parses a JSON object into a dictionary; nullopt with error when the text is no JSON object or
// holds something without a property-list kind (null, a bad $data or $date).
std::optional<QVariantMap> dictionaryFromJson(const QByteArray &json, QString *error);

// One line of compact JSON for value (no line end).
QByteArray toJson(const QVariant &value);

} // namespace JsonPlist
