/*
 * Wraps libphonenumber behind QString functions, converting to and from std::string at the edge.
 * Both number functions first check the region against a list fetched once, then let the library
 * parse or supply a number and format it. Failure comes back as nullopt or an empty string.
 */
#include "station/PhoneNumbers.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace PhoneNumbers {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// The library's instance is made once and shared; it is safe to use from any thread.
const PhoneNumberUtil &util()
{
    return *PhoneNumberUtil::GetInstance();
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

QStringList supportedRegions()
{
    // The set hands the codes over sorted, which gives the list its order.
    std::set<std::string> regions;
    util().GetSupportedRegions(&regions);
    QStringList codes;
    codes.reserve(qsizetype(regions.size()));
    for (const std::string &region : regions)
        codes.append(fromStd(region));
    return codes;
}

bool isSupportedRegion(const QString &code)
{
    // The library's own test for a code takes any text; the list is short enough to look in.
    static const QStringList regions = supportedRegions();
    return regions.contains(code);
}

std::optional<QString> mobileNumberE164(const QString &text, const QString &region)
{
    // Checked before parsing, because the library would accept a text starting with "+" even for a
    // region it does not know.
    if (!isSupportedRegion(region))
        return std::nullopt;
    PhoneNumber number;
    if (util().Parse(toStd(text), toStd(region), &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    // Validity is judged by the number's own country, not by region, so a foreign number written
    // with "+" passes.
    if (number.has_extension() || !util().IsValidNumber(number))
        return std::nullopt;
    const PhoneNumberUtil::PhoneNumberType type = util().GetNumberType(number);
    if (type != PhoneNumberUtil::MOBILE && type != PhoneNumberUtil::FIXED_LINE_OR_MOBILE)
        return std::nullopt;
    std::string formatted;
    // For DE, "01512 3456789" loses its leading 0 and its space and becomes "+4915123456789".
    util().Format(number, PhoneNumberUtil::E164, &formatted);
    return fromStd(formatted);
}

QString exampleMobileNumber(const QString &region)
{
    if (!isSupportedRegion(region))
        return QString();
    PhoneNumber number;
    if (!util().GetExampleNumberForType(toStd(region), PhoneNumberUtil::MOBILE, &number))
        return QString();
    std::string formatted;
    util().Format(number, PhoneNumberUtil::NATIONAL, &formatted);
    return fromStd(formatted);
}

} // namespace PhoneNumbers
