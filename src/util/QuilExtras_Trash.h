#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include <sys/types.h>

// The pieces of moveFileToUserTrash() that follow the freedesktop.org Trash layout, open
// to the tests so that each rule can be checked on its own.
namespace QuilExtras::TrashDetail {

// "[Trash Info]" with Path= (already percent-encoded) and DeletionDate= (local time).
QByteArray trashInfoContents(const QByteArray &encodedPath, const QDateTime &deletionDate);

// The path bytes percent-encoded as the trash info file wants them; '/' stays as it is.
QByteArray encodeTrashPath(const QString &path);

// The top folder of the file system that holds path (its mount point).
QString topDirectoryOf(const QString &path);

// The trash folder for items on the file system whose top folder is topDir: $topDir/.Trash/$uid
// when $topDir/.Trash is a sticky folder and not a symbolic link, else $topDir/.Trash-$uid
// (created 0700). files/ and info/ exist inside it afterwards. std::nullopt when neither can be
// used.
std::optional<QString> topDirectoryTrash(const QString &topDir, uid_t uid);

// $XDG_DATA_HOME/Trash with files/ and info/, created 0700 where missing.
std::optional<QString> homeTrash();

// Moves source into trashDir/files under its name (or the name with the time suffix when taken)
// after writing the matching info file exclusively. The destination path on success.
std::optional<QString> trashInto(const QString &source, const QString &name,
                                 const QString &trashDir, const QByteArray &encodedPath,
                                 const QDateTime &when);

} // namespace QuilExtras::TrashDetail
