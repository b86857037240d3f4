#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

// Photos for the hot folder's tests, made here, and the ways they reach the folder.
namespace HotFolderFixtures {

inline QByteArray jpegPhoto(const QColor &color, QSize size = {96, 64})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // Some detail, so the scan is more than a few bytes.
    for (int x = 0; x < size.width(); x += 3)
        image.setPixelColor(x, x % size.height(), Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// photo with an APP1 "Exif" segment that carries a JPEG thumbnail, as cameras write it.
inline QByteArray withExifThumbnail(const QByteArray &photo)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + jpegPhoto(Qt::gray, {16, 12});
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    return photo.left(2) + segment + photo.mid(2);
}

// Where the thumbnail of withExifThumbnail ends (just past its end-of-image marker).
inline qsizetype endOfThumbnail(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    return 4 + ((qsizetype(b[4]) << 8) | b[5]);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the file's modification time to seconds after the epoch.
inline bool setModificationTime(const QString &path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace HotFolderFixtures
