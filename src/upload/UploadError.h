#pragma once

#include <QString>
#include <QVariantMap>

// A failure of one upload exchange, as the result dictionary carries it under "NSError".
struct UploadError
{
    qlonglong code = 0;
    QString domain;
    QString description;
    // Where in the answer a parser error was found; 0 when not known.
    qlonglong line = 0;
    qlonglong column = 0;

    // "code", "domain", "description", and "line" and "column" when known.
    QVariantMap toVariantMap() const;
    // "Error Domain=DOMAIN Code=CODE "DESCRIPTION"", with the line and column when known.
    QString describe() const;
};

inline const QString kUploadErrorKey = QStringLiteral("NSError");
inline const QString kParserErrorDomain = QStringLiteral("QuilNSXmlParserErrorDomain");
inline const QString kTransportErrorDomain = QStringLiteral("QuilUploadTransportErrorDomain");
