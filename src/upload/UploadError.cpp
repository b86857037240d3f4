/*
 * Turns an upload failure into the map a result carries and into one line of text for people. Both
 * take a line of 0 as unknown and then leave out the column too.
 */
#include "upload/UploadError.h"

QVariantMap UploadError::toVariantMap() const
{
    QVariantMap map{{QStringLiteral("code"), code},
                    {QStringLiteral("domain"), domain},
                    {QStringLiteral("description"), description}};
    if (line > 0) {
        map.insert(QStringLiteral("line"), line);
        map.insert(QStringLiteral("column"), column);
    }
    return map;
}

QString UploadError::describe() const
{
    QString text =
        QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(description);
    if (line > 0) {
        text += QStringLiteral(" (line %1, column %2)").arg(line).arg(column);
    }
    return text;
}
