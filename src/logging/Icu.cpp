/*
 * Puts ICU's regular expressions and date formats behind Qt types. Each constructor does the work
 * that can fail and leaves the inner ICU pointer null when it does; isValid() tests that pointer,
 * and matching and formatting check it before they touch ICU. The free functions build a temporary
 * object for each call, so a pattern used often is cheaper held in a Regex or DateFormatter.
 */
#include "logging/Icu.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <QByteArray>

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    // Both types hold UTF-16, so the units are copied as they are, and the explicit length keeps
    // embedded NULs.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // ICU's buffer need not end in a NUL, so the length has to go with it.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// ICU drops unquoted letters that are no pattern field; such a pattern is refused instead, so a
// typo does not silently lose a field.
bool hasOnlyKnownFields(const QString &pattern)
{
    const QString known = QString::fromUtf16(icu::DateFormatSymbols::getPatternUChars());
    bool quoted = false;
    for (const QChar c : pattern) {
        // A doubled quote toggles twice and changes nothing. In "yyyy'T'HH" the T is skipped as
        // quoted; bare, it would be refused, since T is no field letter.
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (!quoted && letter && !known.contains(c))
            return false;
    }
    return true;
}

} // namespace

namespace Icu {

struct Regex::Impl
{
    // Null when the pattern did not compile; isValid() relies on this.
    std::unique_ptr<icu::RegexPattern> pattern;
    QString error;
};

Regex::Regex(const QString &pattern)
    : d(std::make_unique<Impl>())
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // The caller owns what compile() returns. No flags are passed, so matching is case-sensitive.
    d->pattern.reset(icu::RegexPattern::compile(toIcu(pattern), 0, parseError, status));
    if (U_FAILURE(status)) {
        d->pattern.reset();
        d->error = QStringLiteral("%1 at offset %2")
                       .arg(QString::fromLatin1(u_errorName(status)))
                       .arg(parseError.offset);
    }
}

// Defaulted here rather than in the header because unique_ptr can only delete Impl where the type
// is complete.
Regex::~Regex() = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;

bool Regex::isValid() const
{
    // d itself is null once the object has been moved from.
    return d && d->pattern;
}

QString Regex::errorText() const
{
    return d ? d->error : QString();
}

bool Regex::matchesWhole(const QString &text) const
{
    if (!isValid())
        return false;
    // The matcher refers to this string without copying it, so it must outlive the matcher.
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    // Match state lives in a matcher made for each call, and the shared pattern is only read.
    std::unique_ptr<icu::RegexMatcher> matcher(d->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const UBool found = matcher->matches(status);
    return U_SUCCESS(status) && found;
}

bool matchesWhole(const QString &pattern, const QString &text)
{
    return Regex(pattern).matchesWhole(text);
}

struct DateFormatter::Impl
{
    std::unique_ptr<icu::SimpleDateFormat> format;
    // Kept even when the formatter is invalid, so pattern() still tells what was asked for.
    QString pattern;
};

DateFormatter::DateFormatter(const QString &pattern, const QString &localeId,
                             const QString &timeZoneId)
    : d(std::make_unique<Impl>())
{
    d->pattern = pattern;
    if (!hasOnlyKnownFields(pattern))
        return;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeId.isEmpty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(localeId.toUtf8().constData());
    if (locale.isBogus())
        return;
    auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), locale, status);
    if (U_FAILURE(status))
        return;
    if (!timeZoneId.isEmpty()) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toIcu(timeZoneId)));
        // ICU answers an unknown zone with "Etc/Unknown" (GMT) rather than an error.
        if (!zone || *zone == icu::TimeZone::getUnknown())
            return;
        // The format takes ownership of the zone, hence release().
        format->adoptTimeZone(zone.release());
    }
    // Reached only after every check has passed; each early return above leaves format null.
    d->format = std::move(format);
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter &&) noexcept = default;
DateFormatter &DateFormatter::operator=(DateFormatter &&) noexcept = default;

bool DateFormatter::isValid() const
{
    return d && d->format;
}

QString DateFormatter::pattern() const
{
    return d ? d->pattern : QString();
}

QString DateFormatter::format(qint64 msecsSinceEpoch) const
{
    if (!isValid())
        return QString();
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    icu::FieldPosition position;
    // UDate is a double counting milliseconds since the epoch, so the value needs no scaling.
    d->format->format(static_cast<UDate>(msecsSinceEpoch), out, position, status);
    if (U_FAILURE(status))
        return QString();
    const QString text = fromIcu(out);
    // An empty pattern formats to the empty text, which is still a result, not a failure.
    return text.isNull() ? QStringLiteral("") : text;
}

QString formatDate(const QString &pattern, qint64 msecsSinceEpoch, const QString &localeId,
                   const QString &timeZoneId)
{
    return DateFormatter(pattern, localeId, timeZoneId).format(msecsSinceEpoch);
}

} // namespace Icu
