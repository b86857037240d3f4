#pragma once

#include <QString>
#include <QVariant>

#include <sys/types.h>

// Property-list files on the disk. The format is the property-list module's; putting the file in
// place is AtomicFile's, as for every other file the station writes.
namespace PropertyListFile {

// Writes value as an XML property list to path with the given mode: a reader sees the old file
// or the whole new one, and a failure leaves the old file as it was and no temporary behind.
// False when value is no property-list value or the file cannot be written, with the reason in
// *error when given.
bool write(const QVariant &value, const QString &path, QString *error = nullptr,
           mode_t mode = 0644);

} // namespace PropertyListFile
