#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Carries a property-list value inside a JPEG: the value's XML property-list document is the
// image's EXIF UserComment. Class operations only; no state.
class RENVIX_XMLinEXIF
{
public:
    RENVIX_XMLinEXIF() = delete;

    // A new JPEG, re-encoded at quality 90 from the decoded pixels of jpeg, carrying jpeg's EXIF
    // with the UserComment set to value's XML document (replacing any earlier comment). Empty
    // when value or jpeg is missing, value is not a property-list value, jpeg is not a JPEG, or
    // the document does not fit in the JPEG's EXIF segment.
    static QByteArray jpegDataWithPropertyListObjectForJpegData(const QVariant &value,
                                                                const QByteArray &jpeg);
    // The same on the whole content of the file at path; empty when the path is missing.
    // Nothing in the station calls it today; kept as one of RENVIX_XMLinEXIF's published class
    // operations.
    static QByteArray jpegDataWithPropertyListObjectForJpegAtPath(const QVariant &value,
                                                                  const QString &path);

    // The value embedded in jpeg's UserComment; invalid when there is none or the comment is not
    // a property-list document.
    static QVariant propertyListObjectForJpegData(const QByteArray &jpeg);
    static QVariant propertyListObjectForJpegAtPath(const QString &path);

    // The first steps of the embedding, shared with the package writer, which adds the comment
    // to bytes it has just encoded instead of decoding them again: value's XML document as the
    // comment text, with the debug side files written and every failure logged as the embedding
    // logs it. None when value cannot be serialised or the document is not UTF-8 text; the
    // reason goes to *why when given.
    static std::optional<QString> commentTextForPropertyListObject(const QVariant &value,
                                                                   QString *why = nullptr);

    // The debug side files each embedding writes in the documents folder: the guest data of the
    // last package, as embedded.
    static QStringList sideFilePaths();
};
