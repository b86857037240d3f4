#include "logging/EmailPattern.h"

#include "logging/Icu.h"

namespace {

const Icu::Regex &compiled()
{
    static const Icu::Regex regex(EmailPattern::pattern());
    return regex;
}

} // namespace

namespace EmailPattern {

const QString &pattern()
{
    // ICU syntax; kept in one raw literal so it reads exactly as the rule is written.
    static const QString text = QStringLiteral(
        R"RX((?:[a-z0-9_-]+(?:\.[a-z0-9!_-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))RX");
    return text;
}

bool matches(const QString &text)
{
    return compiled().matchesWhole(text);
}

bool matchesLowerCased(const QString &text)
{
    return matches(text.toLower());
}

} // namespace EmailPattern
