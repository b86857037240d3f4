#pragma once

#include <QString>

// The station's one e-mail address rule, shared by the entry validation and the logger.
namespace EmailPattern {

// The ICU regular expression an address must match as a whole (393 characters).
const QString &pattern();

// True when text, exactly as given, matches the pattern from its first to its last character.
// The rule is written for lower-case text: callers lower-case first, or use matchesLowerCased.
bool matches(const QString &text);

// matches(text.toLower()): capitals are accepted, the address is otherwise taken as typed.
bool matchesLowerCased(const QString &text);

} // namespace EmailPattern
