#pragma once

#include <QString>

#include <memory>

// The one place that talks to ICU. Nothing outside Icu.cpp includes ICU headers or sees its types;
// every ICU error is turned into a false or null result here.
namespace Icu {

// A compiled ICU regular expression. Compile once, match often; const matching is safe to share.
class Regex
{
public:
    explicit Regex(const QString &pattern);
    ~Regex();
    Regex(Regex &&) noexcept;
    Regex &operator=(Regex &&) noexcept;
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    bool isValid() const;
    // ICU's description of why the pattern did not compile; empty when it did.
    QString errorText() const;
    // True when the pattern matches the whole text, from its first to its last character.
    bool matchesWhole(const QString &text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One-off whole-text match; false when the pattern does not compile.
bool matchesWhole(const QString &pattern, const QString &text);

// A UTS #35 date formatter (full ICU pattern syntax, quoted literals included).
class DateFormatter
{
public:
    // localeId: an ICU locale such as "en_US_POSIX"; empty means ICU's default locale.
    // timeZoneId: an IANA zone such as "Australia/Sydney"; empty means the local zone.
    explicit DateFormatter(const QString &pattern, const QString &localeId = QString(),
                           const QString &timeZoneId = QString());
    ~DateFormatter();
    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;
    DateFormatter(const DateFormatter &) = delete;
    DateFormatter &operator=(const DateFormatter &) = delete;

    bool isValid() const;
    QString pattern() const;
    // The instant (milliseconds since the Unix epoch) in the formatter's zone; null when invalid.
    QString format(qint64 msecsSinceEpoch) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One-off formatting; null when the pattern holds an unquoted letter that is no date field, or
// when ICU refuses the pattern, locale or zone.
QString formatDate(const QString &pattern, qint64 msecsSinceEpoch,
                   const QString &localeId = QString(), const QString &timeZoneId = QString());

} // namespace Icu
