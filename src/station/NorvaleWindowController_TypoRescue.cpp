// Typo rescue: before a checked entry becomes a package, an address whose domain is a slip away
// from a well-known provider's gets a one-tap question.

#include "station/NorvaleWindowController.h"

#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/AddressSuggestion.h"

namespace {

// Entries that are not strings are skipped, so a malformed setting shortens the list instead of
// adding empty domains.
QStringList providerDomains()
{
    QStringList domains;
    for (const QVariant &entry : SettingsStore::standard().arrayForKey(sPrefTypoRescueDomains)) {
        if (entry.typeId() == QMetaType::QString)
            domains.append(entry.toString());
    }
    return domains;
}

} // namespace

// Asks one question at a time: the loop stops at the first address with a suggestion, and the
// alert's callback resumes behind it. With three addresses and a suggestion only for the second,
// index 1 is asked about, the callback restarts at 2, and done then gets all three in their order.
// handleSubmitButton relies on that when it takes the first.
void NorvaleWindowController::askAboutMistypedAddresses(
    QStringList addresses, qsizetype from, std::function<void(const QStringList &)> done)
{
    const SettingsStore &store = SettingsStore::standard();
    if (!store.boolForKey(sPrefTypoRescue)) {
        done(addresses);
        return;
    }
    const QStringList providers = providerDomains();
    for (qsizetype i = from; i < addresses.size(); ++i) {
        const std::optional<QString> suggestion =
            AddressSuggestion::suggestedAddress(addresses.at(i), providers);
        if (!suggestion)
            continue;
        diag(QStringLiteral("Inside NorvaleWindowController => suggesting %1 for %2")
                 .arg(*suggestion, addresses.at(i)));
        // Return takes the suggestion; Escape keeps the address as typed.
        fUi->showOneStepAlert(
            QStringLiteral("Did you mean %1?").arg(*suggestion),
            QStringLiteral("Use %1").arg(*suggestion), QStringLiteral("Keep as typed"),
            QStringLiteral("You typed %1.").arg(addresses.at(i)),
            [this, addresses, i, suggestion = *suggestion,
             done = std::move(done)](int returnCode) mutable {
                if (returnCode == StationWindowUi::kDefaultReturn)
                    addresses[i] = suggestion;
                // Starting at i + 1 keeps an answered address, replaced or not, from being asked
                // about again.
                askAboutMistypedAddresses(std::move(addresses), i + 1, std::move(done));
            });
        // By now done has moved into the callback, so going on to the call below would invoke an
        // emptied function.
        return;
    }
    done(addresses);
}
