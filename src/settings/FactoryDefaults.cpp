#include "settings/FactoryDefaults.h"

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "plist/JsonPlist.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

namespace FactoryDefaults {

namespace {

bool loadInto(QVariantMap *out)
{
    const QString path = AppPaths::resourcePath(resourceName());
    if (path.isEmpty()) {
        diagError(QStringLiteral("Factory defaults %1 not found in %2; no defaults registered")
                      .arg(resourceName(), AppPaths::resourcesDir()));
        return false;
    }
    QString error;
    const QVariant value = PropertyList::readFile(path, &error);
    if (!value.isValid()) {
        // The reader's error names the file.
        diagError(QStringLiteral("Factory defaults cannot be read: %1; no defaults registered")
                      .arg(error));
        return false;
    }
    if (value.metaType().id() != QMetaType::QVariantMap) {
        diagError(QStringLiteral("Factory defaults %1 is not a dictionary; no defaults registered")
                      .arg(path));
        return false;
    }
    *out = value.toMap();
    return true;
}

} // namespace

QString resourceName()
{
    return QStringLiteral("FactoryDefault.plist");
}

QVariantMap load()
{
    QVariantMap map;
    loadInto(&map);
    return map;
}

void setupFactoryDefaults(SettingsStore &store)
{
    QVariantMap defaults;
    if (!loadInto(&defaults))
        return;
    store.registerDefaults(defaults);
    // The account password never goes into a log, even when someone put one in the file.
    QVariantMap shown = defaults;
    if (shown.contains(sPrefUploadPassword))
        shown.insert(sPrefUploadPassword, QStringLiteral("********"));
    // One line: the dictionary as compact JSON.
    diagDebug(QStringLiteral("Factory defaults registered: %1")
                  .arg(QString::fromUtf8(JsonPlist::toJson(shown))));
}

} // namespace FactoryDefaults
