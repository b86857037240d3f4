/*
 * Turns a path into the bytes of an alias record, and such bytes back into the item's current
 * path, keeping no state of its own. Making goes from path to AliasRecord to encoded bytes;
 * resolving decodes the bytes, then lets resolveAliasRecord() look for the item. A step that fails
 * ends the chain with empty bytes or false, which savePath() relies on to leave a stored record
 * alone.
 */
#include "folders/MyAliasKit.h"

#include "logging/Diagnostics.h"
#include "settings/SettingsStore.h"

QByteArray MyAliasKit::aliasDataForPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const std::optional<AliasRecord> record = AliasRecord::fromPath(path);
    if (!record)
        return {};
    return aliasDataForAliasHandle(&*record);
}

QByteArray MyAliasKit::aliasDataForAliasHandle(const AliasRecord *handle)
{
    if (!handle)
        return {};
    return handle->encode();
}

bool MyAliasKit::resolveAliasFromData(const QByteArray &data, QString *resolvedPath,
                                      QByteArray *changedData)
{
    if (data.isEmpty())
        return false;
    const std::optional<AliasRecord> record = AliasRecord::decode(data);
    if (!record) {
        diag(QStringLiteral("Inside MyAliasKit => resolveAliasFromData: not an alias record "
                            "(%1 bytes)")
                 .arg(data.size()));
        return false;
    }
    const std::optional<AliasResolution> resolution = resolveAliasRecord(*record);
    if (!resolution) {
        diag(QStringLiteral("Inside MyAliasKit => resolveAliasFromData: [%1] cannot be found")
                 .arg(record->path));
        return false;
    }
    // Both outputs are written only once the item is found, so after a false answer the caller's
    // variables still hold their old contents.
    if (changedData)
        *changedData = resolution->changed ? resolution->updated.encode() : QByteArray();
    if (resolvedPath)
        *resolvedPath = resolution->path;
    return true;
}

bool MyAliasKit::resolveAliasFromData(const QByteArray &data, QString *resolvedPath)
{
    return resolveAliasFromData(data, resolvedPath, nullptr);
}

void MyAliasKit::savePath(const QString &path, const QString &key)
{
    const QByteArray data = aliasDataForPath(path);
    // Storing the empty result would wipe a record under the key that may still find its item.
    if (data.isEmpty()) {
        diag(QStringLiteral("Inside MyAliasKit => savePath: no alias record for [%1], [%2] "
                            "left as it was")
                 .arg(path, key));
        return;
    }
    SettingsStore::standard().setObject(data, key);
}
