/*
 * Converts the value to XML and hands the bytes to AtomicFile; if the conversion yields nothing,
 * the disk is not touched.
 */
#include "logging/PropertyListFile.h"

#include "logging/AtomicFile.h"
#include "plist/PropertyList.h"

namespace PropertyListFile {

bool write(const QVariant &value, const QString &path, QString *error, mode_t mode)
{
    const QByteArray bytes = PropertyList::toXml(value, error);
    return !bytes.isEmpty() &&
           AtomicFile::writeFile(path, bytes, mode, AtomicFile::Existing::Replace, error);
}

} // namespace PropertyListFile
