#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "settings/Preferences.h"

// What "prefOperatorPinHash" may hold in a settings file another program wrote, for the tables
// of every guard that asks whether an operator PIN is set. Only the well-formed hash opens
// (with kPinOfTheHash); only the absent key is no PIN.
namespace StoredPinValues {

// PBKDF2-HMAC-SHA256 of "2468" with the salt "kiosk-salt-01" at 1000 iterations.
inline const QString kPinOfTheHash = QStringLiteral("2468");
inline const QString kHash = QStringLiteral(
    "pbkdf2-sha256$1000$a2lvc2stc2FsdC0wMQ==$/Yieu4c2J8FBE0lOhvPr/CkmlsMjTevDYbOKhWiEhwQ=");

enum class Expect { NoPin, Opens, OpensNever };

struct Case
{
    const char *name;
    // Invalid: the key is absent.
    QVariant stored;
    Expect expect;
};

inline std::vector<Case> cases()
{
    return {
        {"absent", QVariant(), Expect::NoPin},
        {"the hash", kHash, Expect::Opens},
        {"empty text", QString(QLatin1String("")), Expect::OpensNever},
        {"garbage text", QStringLiteral("not a hash"), Expect::OpensNever},
        {"the hash cut short", kHash.left(kHash.size() - 4), Expect::OpensNever},
        {"the hash as data", kHash.toUtf8(), Expect::OpensNever},
        {"empty data", QByteArray(""), Expect::OpensNever},
        {"an array", QVariantList{kHash}, Expect::OpensNever},
        {"an empty array", QVariantList{}, Expect::OpensNever},
        {"a dictionary", QVariantMap{{QStringLiteral("hash"), kHash}}, Expect::OpensNever},
        {"an empty dictionary", QVariantMap{}, Expect::OpensNever},
        {"an integer", qlonglong(2468), Expect::OpensNever},
        {"zero", qlonglong(0), Expect::OpensNever},
        {"a real", 2468.0, Expect::OpensNever},
        {"true", true, Expect::OpensNever},
        {"false", false, Expect::OpensNever},
        {"a date", QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC), Expect::OpensNever},
    };
}

// The settings for a file that holds value under "prefOperatorPinHash" (none when it is
// invalid) beside a setting of another kind.
inline QVariantMap settingsWith(const QVariant &value)
{
    QVariantMap settings{{sPrefKioskLockdown, true}};
    if (value.isValid())
        settings.insert(sPrefOperatorPinHash, value);
    return settings;
}

} // namespace StoredPinValues
