#pragma once

#include <QByteArray>
#include <QString>

// The multipart/form-data wire of the upload request.
namespace UploadWire {

inline constexpr char kBoundary[] = "0xQxUnIoJnExOvX";
inline constexpr char kContentType[] = "multipart/form-data; boundary=0xQxUnIoJnExOvX";
// The line end before the closing boundary, the boundary and its two closing hyphens.
QByteArray closingBoundary();

} // namespace UploadWire

// Additions to growable byte buffers that write the parts of the upload body. Every part starts
// with the line end that closes the part before it, so the first part puts a CR LF before its
// boundary.
namespace MutableDataAdditions {

// Appends CR LF "--" boundary CR LF, the Content-Disposition line for name and an empty line,
// then value as UTF-8, unchanged. False, appending nothing, when value or name is null.
bool appendData(QByteArray &data, const QString &value, const QString &name);

// Appends the field "Submit" with "Upload", then the part "imgfile" with the file's name and
// type image/jpeg and the file's bytes (none when it cannot be read). False, appending nothing,
// when path is empty or names no file. Quotes and line ends in the file name are
// percent-escaped so that the name cannot end its header line early.
bool appendImageData(QByteArray &data, const QString &path);

} // namespace MutableDataAdditions
