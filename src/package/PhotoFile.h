#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "logging/PosixIo.h"

// Reading the photo a hand-off names. The path comes from another program and may name anything:
// only a regular file of at most maxBytes() is read (PosixIo::openRegularFile()), so a FIFO, a
// device, a folder or a huge (sparse) file is refused at once with its reason, never waited on
// or read. The view's decode, the package's picture, the EXIF read and the waiting copy all read
// through here.
namespace PhotoFile {

// The limit of every read of a hand-off's photo, in bytes ("prefMaxPhotoFileSize"). Kept here for
// the whole process and safe on any thread, so the workers that read photos never touch the
// settings; the station keeps it equal to the setting.
qint64 maxBytes();
// Not greater than 0: the default (SettingFallbacks::kDefaultMaxPhotoFileSize).
void setMaxBytes(qint64 bytes);

// The photo at path, read whole; nothing, with the reason in *why (words that follow the path
// and a colon, e.g. "not a regular file (a FIFO)"). status gets what the open file was.
std::optional<QByteArray> read(const QString &path, QString *why, struct stat *status = nullptr);
// The photo at path opened for reading, for a copy that streams; invalid with the reason in *why.
PosixIo::UniqueFd open(const QString &path, QString *why, struct stat *status = nullptr);

} // namespace PhotoFile
