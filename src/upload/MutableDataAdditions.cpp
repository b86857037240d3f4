/*
 * Writes multipart/form-data parts to the end of a caller's buffer, checking the input before the
 * first byte goes in. appendImageData() uses appendData() for the field ahead of the file, and
 * closingBoundary() gives the bytes that end the body after its last part.
 */
#include "upload/MutableDataAdditions.h"

#include <QFile>
#include <QFileInfo>

namespace {

void appendBoundaryLine(QByteArray &data)
{
    data += "\r\n--";
    data += UploadWire::kBoundary;
    data += "\r\n";
}

QByteArray headerSafeFileName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    // A percent sign already in the name stays as it is: a"b.jpg becomes a%22b.jpg.
    bytes.replace('"', "%22");
    bytes.replace('\r', "%0D");
    bytes.replace('\n', "%0A");
    return bytes;
}

} // namespace

QByteArray UploadWire::closingBoundary()
{
    return QByteArray("\r\n--") + kBoundary + "--\r\n";
}

bool MutableDataAdditions::appendData(QByteArray &data, const QString &value, const QString &name)
{
    // Null is refused, empty is not: an empty value still writes a part without content.
    if (value.isNull() || name.isNull()) {
        return false;
    }
    appendBoundaryLine(data);
    data += "Content-Disposition: form-data; name=\"";
    data += name.toUtf8();
    data += "\"\r\n\r\n";
    data += value.toUtf8();
    return true;
}

bool MutableDataAdditions::appendImageData(QByteArray &data, const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        return false;
    }
    appendData(data, QStringLiteral("Upload"), QStringLiteral("Submit"));
    appendBoundaryLine(data);
    data += "Content-Disposition: form-data; name=\"imgfile\"; filename=\"";
    data += headerSafeFileName(info.fileName());
    data += "\"\r\n";
    data += "Content-Type: image/jpeg\r\n\r\n";
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        data += file.readAll();
    }
    return true;
}
