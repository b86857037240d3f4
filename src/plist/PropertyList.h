#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property-list values and the XML property-list format (version 1.0).
//
// A value is a QVariant holding one of: text (QString), boolean (bool), integer (qlonglong; int,
// uint and the other integer types are accepted on input), real (double; float accepted), data
// (QByteArray), date (QDateTime), array (QVariantList; QStringList accepted) or dictionary with
// text keys (QVariantMap). The reader always produces qlonglong for integers, double for reals and
// UTC QDateTime for dates.
namespace PropertyList {

// Documents larger than this are refused by the reader.
inline constexpr qsizetype kMaxDocumentSize = 16 * 1024 * 1024;
// Containers nested deeper than this are refused by the reader.
inline constexpr int kMaxDepth = 128;

// True when value and everything inside it is a property-list value (no null, no other type).
bool isPropertyListValue(const QVariant &value);

// The XML document for value, UTF-8, with the standard declaration, document type and plist
// root. Empty when value is not a property-list value (error, if given, says why).
QByteArray toXml(const QVariant &value, QString *error = nullptr);

// Parses an XML property-list document. Never expands entities or loads anything external.
// Returns an invalid QVariant on failure, with the reason in error when given.
QVariant fromXml(const QByteArray &document, QString *error = nullptr);

// Reads and parses a file; an invalid QVariant on failure (unreadable, too large, malformed).
QVariant readFile(const QString &path, QString *error = nullptr);

// Convenience kinds for readers of settings and messages.
enum class Kind { Invalid, Text, Boolean, Integer, Real, Data, Date, Array, Dictionary };
Kind kindOf(const QVariant &value);

} // namespace PropertyList
