#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The operating system's identification, read as os-release(5) lays it down, for the diagnostic
// banners and the log header.
namespace OsRelease {

using Fields = QHash<QString, QString>;

// The assignments of an os-release text. Blank lines and lines beginning with "#" are skipped,
// and so is any line that is not NAME=value with a name of capitals, digits and underscores.
// Values are unquoted as the shell would: inside double quotes a backslash escapes ", \, $ and `
// (any other backslash stays), inside single quotes nothing is escaped, and outside quotes a
// backslash escapes the next character. A later assignment of a name replaces an earlier one.
Fields parse(const QByteArray &text);

// The fields of the file at path or, without a path, of the system's file: /etc/os-release, and
// /usr/lib/os-release only where the first does not exist. Empty when the file cannot be read.
Fields read(const QString &path = QString());

} // namespace OsRelease
