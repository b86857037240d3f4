#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Typo rescue: the address a guest most likely meant when the domain of a well-formed address is
// a slip away from a well-known provider's domain. Pure text processing; the window controller
// reads the provider list from the settings and asks the guest.
namespace AddressSuggestion {

// The optimal-string-alignment distance (Damerau–Levenshtein in its restricted form: insertions,
// deletions, substitutions and transpositions of two neighbours, no substring edited twice)
// between a and b, by UTF-16 code units and case-sensitive.
int editDistance(const QString &a, const QString &b);

// The edits allowed in the name of a provider (its domain up to the first "."): none up to four
// characters, one up to nine, two from ten. Short names have too many real neighbours
// ("aon.com", "bol.com" to "aol.com"; "love.com" to "live.com").
int allowedEdits(const QString &providerName);

// The address with its domain replaced by the provider domain it most likely meant, or nullopt.
// providers: domains in any case ("gmail.com", "yahoo.co.uk"); blank entries are skipped.
//
// A provider domain is in the running when the typed domain is a name followed by either the
// provider's own ending, or, for a provider ending in ".com", by one of the common slips of
// ".com" (".con", ".cmo", ".comm", ...; ".co" only when no provider of that name ends in ".co" or
// ".co.*", since "hotmail.co" may be a cut-off "hotmail.co.uk"). Its score is the distance of
// that name to the provider's name, plus one for a slipped ending. The provider with the best
// score is suggested when no other provider domain shares that score and the name is within
// allowedEdits of the provider's name; "ymail.com", as near to "gmail.com" as to "mail.com",
// gets nothing. Nothing either when the typed domain is itself on the list. Case is ignored;
// the suggestion keeps the local part as given and the provider domain in lower case.
std::optional<QString> suggestedAddress(const QString &address, const QStringList &providers);

} // namespace AddressSuggestion
