/*
 * Checks how a mistyped provider domain in an e-mail address becomes a suggested correction. Each
 * test is a table of rows run through a single function, and the trace on each row names the one
 * that failed. The tests build on one another in meaning: first the edit distance, then
 * suggestions against the domains in the factory defaults, then suggestions against short
 * hand-written lists, and last the number of edits a name's length allows. The provider list is an
 * argument of the call, so the tests share no state and can run in any order.
 */
#include "station/AddressSuggestion.h"

#include "common/TestSupport.h"
#include "settings/FactoryDefaults.h"
#include "settings/Preferences.h"

#include <gtest/gtest.h>

#include <optional>

using namespace AddressSuggestion;

namespace {

// The list the station ships with.
QStringList shippedProviders()
{
    QStringList domains;
    // The domains come from the factory defaults and are not repeated here, so a change to the
    // shipped list is judged by the rows below. If the key is absent the result is an empty list,
    // which the size check in the calling test reports.
    for (const QVariant &entry : FactoryDefaults::load().value(sPrefTypoRescueDomains).toList())
        domains.append(entry.toString());
    return domains;
}

// A table's expected suggestion: null for none.
std::optional<QString> suggestion(const char *address)
{
    // A null pointer becomes an empty optional and not an empty text, so a row with nullptr
    // demands that nothing is returned at all. The cast gives the conditional its type, to which
    // std::nullopt then converts.
    return address ? std::optional<QString>(QString::fromLatin1(address)) : std::nullopt;
}

} // namespace

TEST(AddressSuggestion, EditDistanceCountsATranspositionOfNeighboursAsOneEdit)
{
    struct Case
    {
        const char *a;
        const char *b;
        int distance;
    };
    // Two rows worked through: "gmial" becomes "gmail" by swapping the neighbours i and a, which
    // plain Levenshtein would count as two substitutions. "hotmail" and "outlook" share only the t
    // in third place, so the other six letters are substituted and the distance is 6.
    const Case cases[] = {
        {"", "", 0},
        {"gmail", "gmail", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"gmial", "gmail", 1},  // transposition
        {"gmai", "gmail", 1},   // deletion
        {"gmaill", "gmail", 1}, // insertion
        {"gnail", "gmail", 1},  // substitution
        {"ab", "ba", 1},
        {"abc", "ca", 3}, // optimal string alignment: no edit of a transposed pair (true DL: 2)
        {"kitten", "sitting", 3},
        {"hotmail", "outlook", 6},
        {"Gmail", "gmail", 1}, // case-sensitive; suggestedAddress lower-cases first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(editDistance(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.distance);
        // The distance has to be symmetric. Swapping the arguments also turns each deletion row
        // into an insertion and the other way round.
        EXPECT_EQ(editDistance(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), c.distance);
    }
}

// The rows depend on the shipped list as a whole, not on the matching alone. A provider added to
// the defaults can create a tie, or can bring a domain that was left alone within reach of a
// suggestion, so rerun and reread these rows after any change to that list.
TEST(AddressSuggestion, ShippedProvidersRescueSlipsAndLeaveRealDomainsAlone)
{
    const QStringList providers = shippedProviders();
    // Stops here if the list did not load, since the rows would otherwise fail one by one for a
    // reason unrelated to matching. The bound is a minimum, so providers can be added without
    // touching it.
    ASSERT_GE(providers.size(), 25);
    struct Case
    {
        const char *typed;
        const char *suggested; // null: nothing suggested
    };
    // The name and its ending are judged apart, so "gmial.con" is rescued with one slip in each.
    // How far a name may be off depends on its length: "protnmial" lacks an o and has i and a
    // swapped, two edits that the ten letters of "protonmail" allow, while "sbcgobl" lacks an l
    // and an a, two edits that the nine letters of "sbcglobal" do not.
    const Case cases[] = {
        // Slips in the provider's name.
        {"name@gmial.com", "name@gmail.com"},
        {"name@gmai.com", "name@gmail.com"},
        {"name@gmaill.com", "name@gmail.com"},
        {"name@gamil.com", "name@gmail.com"},
        {"name@hotmial.com", "name@hotmail.com"},
        {"name@hotmal.com", "name@hotmail.com"},
        {"name@yaho.com", "name@yahoo.com"},
        {"name@yahooo.com", "name@yahoo.com"},
        {"name@outlok.com", "name@outlook.com"},
        {"name@iclod.com", "name@icloud.com"},
        {"name@hotmial.co.uk", "name@hotmail.co.uk"},
        {"name@yahho.co.uk", "name@yahoo.co.uk"},
        {"name@comcats.net", "name@comcast.net"},
        {"name@btinternt.com", "name@btinternet.com"},
        {"name@btintenret.com", "name@btinternet.com"},
        {"name@protnmial.com", "name@protonmail.com"}, // two edits in a long name
        {"name@protonmial.com", "name@protonmail.com"},
        {"name@yandx.ru", "name@yandex.ru"},
        {"name@tonline.de", "name@t-online.de"},
        // Slipped endings of ".com".
        {"name@gmail.con", "name@gmail.com"},
        {"name@gmail.cmo", "name@gmail.com"},
        {"name@hotmail.comm", "name@hotmail.com"},
        {"name@outlook.co", "name@outlook.com"},
        {"name@icloud.co", "name@icloud.com"},
        {"name@gmail.co", "name@gmail.com"},
        {"name@aol.con", "name@aol.com"}, // a short name with its ending slipped
        {"name@gmial.con", "name@gmail.com"},
        // Case is ignored; the local part stays as given.
        {"Guest.One+x@GMIAL.COM", "Guest.One+x@gmail.com"},
        {"a@b@gmial.com", "a@b@gmail.com"},
        // Provider domains themselves.
        {"name@gmail.com", nullptr},
        {"name@GMAIL.COM", nullptr},
        {"name@yahoo.co.uk", nullptr},
        {"name@hotmail.co.uk", nullptr},
        {"name@gmx.de", nullptr},
        {"name@web.de", nullptr},
        {"name@mail.com", nullptr},
        {"name@me.com", nullptr},
        {"name@proton.me", nullptr},
        {"name@163.com", nullptr},
        // Corporate and other unknown domains.
        {"name@example.org", nullptr},
        {"name@example.com", nullptr},
        {"name@acme-corp.com", nullptr},
        {"name@mit.edu", nullptr},
        {"name@bbc.co.uk", nullptr},
        {"name@gov.uk", nullptr},
        {"name@ibm.com", nullptr},
        {"name@comcast.com", nullptr}, // the provider's own company, another ending
        // Real names that are a provider's name less its first letters.
        {"name@cloud.com", nullptr},
        {"name@internet.com", nullptr},
        {"name@otmail.com", nullptr},
        // Real neighbours of short provider names.
        {"name@aon.com", nullptr},
        {"name@bol.com", nullptr},
        {"name@ge.com", nullptr},
        {"name@mad.com", nullptr},
        {"name@love.com", nullptr},
        {"name@126.com", nullptr},
        {"name@gmx.at", nullptr},
        {"name@gmx.com", nullptr},
        // The same provider under another country's ending.
        {"name@hotmail.ca", nullptr},
        {"name@hotmail.fr", nullptr},
        {"name@hotmail.co.jp", nullptr},
        {"name@outlook.cl", nullptr},
        {"name@yahoo.ca", nullptr},
        {"name@yandex.ua", nullptr},
        {"name@gmail.co.uk", nullptr},
        // ".co" may be a cut-off ".co.uk" of these providers.
        {"name@hotmail.co", nullptr},
        {"name@yahoo.co", nullptr},
        // As near one provider as another: a tie.
        {"name@email.com", nullptr}, // gmail.com and mail.com
        {"name@gail.com", nullptr},
        // Too far, and no domain at all.
        {"name@gmaiiil.com", nullptr},
        {"name@hotmaaail.com", nullptr},
        {"name@sbcgobl.net", nullptr}, // two edits in a name of nine
        {"name@mail.gmail.com", nullptr},
        {"name", nullptr},
        {"name@", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(suggestedAddress(QString::fromLatin1(c.typed), providers),
                  suggestion(c.suggested));
    }
}

// Short lists show each rule about the list apart from the shipped providers.
TEST(AddressSuggestion, TheListDecides)
{
    struct Case
    {
        const char *name;
        QStringList providers;
        const char *typed;
        const char *suggested;
    };
    // "outlok" is one edit from "outlook" and two from "outlooks", so the first wins. "gmaxl" is
    // one substitution from both "gmail" and "gmall", and a guess between them would be arbitrary,
    // so nothing is suggested. Two spellings of one domain that differ only in case count as one
    // candidate, or they would tie with each other.
    const Case cases[] = {
        {"an empty list suggests nothing", {}, "name@gmial.com", nullptr},
        {"a domain of the list is never changed, however near another",
         {QStringLiteral("gmail.com"), QStringLiteral("gmial.com")},
         "name@gmial.com",
         nullptr},
        {"entries in any case, with white space",
         {QStringLiteral(" GMail.COM ")},
         "name@gmial.com",
         "name@gmail.com"},
        {"blank and dotless entries are skipped",
         {QString(), QStringLiteral("gmail"), QStringLiteral("."), QStringLiteral("gmail.com")},
         "name@gmial.com",
         "name@gmail.com"},
        {"an entry twice is no tie",
         {QStringLiteral("gmail.com"), QStringLiteral("GMAIL.com")},
         "name@gmial.com",
         "name@gmail.com"},
        {"the nearer of two wins",
         {QStringLiteral("outlook.com"), QStringLiteral("outlooks.com")},
         "name@outlok.com",
         "name@outlook.com"},
        {"equally near two: nothing",
         {QStringLiteral("gmail.com"), QStringLiteral("gmall.com")},
         "name@gmaxl.com",
         nullptr},
        {"a provider with a \".co\" ending of its own takes no \".co\" slip",
         {QStringLiteral("example.com"), QStringLiteral("example.co")},
         "name@examples.co",
         "name@example.co"},
        {"nor does one with a \".co.*\" ending",
         {QStringLiteral("example.com"), QStringLiteral("example.co.nz")},
         "name@example.co",
         nullptr},
        {"endings other than \".com\" take no slip",
         {QStringLiteral("comcast.net")},
         "name@comcast.nte",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suggestedAddress(QString::fromLatin1(c.typed), c.providers),
                  suggestion(c.suggested));
    }
}

// The names come without their endings. The steps lie between four and five letters, where the
// first edit is allowed, and between nine and ten, where the second is. Allowing none for "aol" is
// what keeps a real domain such as "aon.com" from being taken for a slip.
TEST(AddressSuggestion, AllowedEditsGrowWithTheProvidersName)
{
    struct Case
    {
        const char *name;
        int edits;
    };
    // Each element names Case because the loop deduces its type from the braced list and could not
    // do so from bare braces.
    for (const Case &c :
         {Case{"me", 0}, Case{"aol", 0}, Case{"live", 0}, Case{"gmail", 1}, Case{"hotmail", 1},
          Case{"sbcglobal", 1}, Case{"btinternet", 2}, Case{"protonmail", 2}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allowedEdits(QString::fromLatin1(c.name)), c.edits);
    }
}
