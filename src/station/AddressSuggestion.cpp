#include "station/AddressSuggestion.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <vector>

namespace AddressSuggestion {

namespace {

const QString kCom = QStringLiteral("com");
const QString kCo = QStringLiteral("co");

// Endings typed for ".com": keys next to each other, a letter doubled, dropped or swapped. ".co"
// is a real ending too, hence its own rule.
const std::array<QString, 12> kComSlips = {
    QStringLiteral("con"), QStringLiteral("cmo"),  QStringLiteral("comm"), QStringLiteral("co"),
    QStringLiteral("ocm"), QStringLiteral("cpm"),  QStringLiteral("cim"),  QStringLiteral("vom"),
    QStringLiteral("xom"), QStringLiteral("coom"), QStringLiteral("cm"),   QStringLiteral("om")};

struct Provider
{
    QString domain; // lower case
    QString name;   // up to the first "."
    QString ending; // after the first "."
};

std::vector<Provider> providerList(const QStringList &domains)
{
    std::vector<Provider> list;
    QSet<QString> seen;
    for (const QString &entry : domains) {
        const QString domain = entry.trimmed().toLower();
        const qsizetype dot = domain.indexOf(QLatin1Char('.'));
        if (dot <= 0 || dot == domain.size() - 1 || seen.contains(domain))
            continue;
        seen.insert(domain);
        list.push_back({domain, domain.left(dot), domain.mid(dot + 1)});
    }
    return list;
}

// True when a provider of this name ends in ".co" or ".co.*": a typed ".co" may be its cut-off.
bool nameHasCoEnding(const std::vector<Provider> &providers, const QString &name)
{
    return std::any_of(providers.cbegin(), providers.cend(), [&](const Provider &p) {
        return p.name == name && (p.ending == kCo || p.ending.startsWith(kCo + QLatin1Char('.')));
    });
}

// How near the typed domain comes to a provider: the score ranks, the name's edits are checked
// against what the provider's name allows.
struct Nearness
{
    int score = 0;
    int nameEdits = 0;
};

// The typed domain against a provider, or nullopt when its ending fits neither the provider's
// nor a slip of it.
std::optional<Nearness> nearness(const QString &domain, const Provider &provider,
                                 const std::vector<Provider> &providers)
{
    // A name that is the provider's name less its first letters ("cloud" of "icloud", "internet"
    // of "btinternet") is taken for a name of its own: such domains are real, and a slip of the
    // finger rarely drops the start of a word.
    const auto nameBefore = [&](const QString &ending) -> std::optional<QString> {
        if (domain.size() <= ending.size() + 1 || !domain.endsWith(ending) ||
            domain.at(domain.size() - ending.size() - 1) != QLatin1Char('.'))
            return std::nullopt;
        QString name = domain.left(domain.size() - ending.size() - 1);
        if (name.size() < provider.name.size() && provider.name.endsWith(name))
            return std::nullopt;
        return name;
    };
    std::optional<Nearness> best;
    if (const std::optional<QString> name = nameBefore(provider.ending)) {
        const int edits = editDistance(*name, provider.name);
        best = Nearness{edits, edits};
    }
    if (provider.ending != kCom)
        return best;
    for (const QString &slip : kComSlips) {
        if (slip == kCo && nameHasCoEnding(providers, provider.name))
            continue;
        if (const std::optional<QString> name = nameBefore(slip)) {
            const int edits = editDistance(*name, provider.name);
            if (!best || edits + 1 < best->score)
                best = Nearness{edits + 1, edits};
        }
    }
    return best;
}

} // namespace

int editDistance(const QString &a, const QString &b)
{
    // Three rows of the table: the one before the previous is needed for transpositions.
    const qsizetype n = b.size();
    std::vector<int> before(n + 1), previous(n + 1), current(n + 1);
    for (qsizetype j = 0; j <= n; ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= n; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            int d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d = std::min(d, before[j - 2] + 1);
            current[j] = d;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

int allowedEdits(const QString &providerName)
{
    if (providerName.size() <= 4)
        return 0;
    return providerName.size() < 10 ? 1 : 2;
}

std::optional<QString> suggestedAddress(const QString &address, const QStringList &providers)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    const QString domain = address.mid(at + 1).toLower();
    const std::vector<Provider> list = providerList(providers);
    if (domain.isEmpty() || std::any_of(list.cbegin(), list.cend(),
                                        [&](const Provider &p) { return p.domain == domain; }))
        return std::nullopt;

    const Provider *best = nullptr;
    Nearness bestNearness;
    bool tied = false;
    for (const Provider &provider : list) {
        const std::optional<Nearness> n = nearness(domain, provider, list);
        if (!n)
            continue;
        if (!best || n->score < bestNearness.score) {
            best = &provider;
            bestNearness = *n;
            tied = false;
        } else if (n->score == bestNearness.score) {
            tied = true;
        }
    }
    if (!best || tied || bestNearness.nameEdits > allowedEdits(best->name))
        return std::nullopt;
    return address.left(at + 1) + best->domain;
}

} // namespace AddressSuggestion
