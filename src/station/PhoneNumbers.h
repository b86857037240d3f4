#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The station's one way to libphonenumber: which regions it knows, whether a typed text is a
// mobile number, the number in E.164 form and a region's example. Nothing else sees the
// library's types; nothing it does throws or logs.
namespace PhoneNumbers {

// The two-letter region codes (ISO 3166) the library has numbering plans for, in code order.
QStringList supportedRegions();
// True when code, exactly as given (capitals), is one of supportedRegions().
bool isSupportedRegion(const QString &code);

// The number in E.164 form ("+4915123456789") when text is a mobile number: written as it is
// dialled within region, or with "+" (or the region's international prefix) and the country
// code of any country, whose mobile numbers are then taken. A number that may be fixed or mobile
// (as in North America) counts as mobile; a fixed line, a number with an extension, a number
// that no plan holds and a region the library does not know give nullopt.
std::optional<QString> mobileNumberE164(const QString &text, const QString &region);

// The region's example mobile number, written as it is dialled within the region
// ("01512 3456789" for DE); empty when the library has none.
QString exampleMobileNumber(const QString &region);

} // namespace PhoneNumbers
