#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

// EXIF orientation of captured photos.
//
// Orientation tag: 1..8 as in the EXIF Orientation entry (0x0112) of the first directory; 0 for a
// file that cannot be opened as an image or an entry outside 1..8.
// Angle code: low 12 bits the clockwise angle (0, 90, 180, 270) that turns the stored picture
// upright, high 4 bits a mirror code (0 unmirrored, 2 or 3 mirrored).

// The orientation tag of the first image of the file at path (any image format the station can
// read, not only JPEG). 1 when the image has no orientation entry, 0 when it cannot be opened or
// the entry is outside 1..8. A leading "~" is the home folder. The file is read as a hand-off's
// photo is (PhotoFile): anything but a regular file within the size limit counts as unreadable.
std::int16_t getImageRotation(const QString &path);
// The same of an image's bytes in memory.
std::int16_t getImageRotationOfData(const QByteArray &image);

// The angle code for an orientation tag; 0 for every tag outside 1..8.
std::int16_t convertOrientationTagAsDegrees(std::int16_t tag);

// The whole transform that shows a stored picture upright: first mirror left-right (when
// mirrored), then rotate clockwise by clockwiseDegrees. Unlike the angle code, this keeps the
// mirror, so tags 2, 4, 5 and 7 come out unmirrored.
struct OrientationTransform
{
    int clockwiseDegrees = 0; // 0, 90, 180 or 270
    bool mirrored = false;    // left-right flip, applied before the rotation

    // Width and height trade places (tags 5..8).
    bool swapsAxes() const { return clockwiseDegrees == 90 || clockwiseDegrees == 270; }
    bool isIdentity() const { return clockwiseDegrees == 0 && !mirrored; }
    friend bool operator==(const OrientationTransform &, const OrientationTransform &) = default;
};

// The transform for tag; the identity for every tag outside 1..8.
OrientationTransform orientationTransformForTag(int tag);

// stored turned upright according to tag (mirror included); stored itself for tags outside 2..8.
QImage uprightImage(const QImage &stored, int tag);
