#pragma once

#include "folders/AliasRecord.h"

#include <QByteArray>
#include <QString>

// Makes and resolves alias records of files and folders (see AliasRecord for the bytes). "No
// data" is an empty QByteArray: a record is never empty.
class MyAliasKit
{
public:
    MyAliasKit() = delete;

    // The alias record of the item at path; empty when path is empty, nothing is there, or no
    // record can be made.
    static QByteArray aliasDataForPath(const QString &path);

    // The bytes of a record; empty for no record.
    static QByteArray aliasDataForAliasHandle(const AliasRecord *handle);

    // True when the record finds its item. resolvedPath (when given) receives the item's current
    // path. changedData (when given) receives the brought-up-to-date record when the item moved,
    // was renamed or was replaced at its old path, and is emptied otherwise. A truncated, foreign
    // or garbled record gives false.
    static bool resolveAliasFromData(const QByteArray &data, QString *resolvedPath,
                                     QByteArray *changedData);
    static bool resolveAliasFromData(const QByteArray &data, QString *resolvedPath);

    // Stores the alias record of path under the settings key; when none can be made, the key
    // keeps its value and a diagnostic line says why.
    static void savePath(const QString &path, const QString &key);
};
