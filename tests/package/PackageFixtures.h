#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "package/JpegCodec.h"

// Generated photos for the package tests. The picture is four flat quadrants of distinct colours,
// so every rotation and every mirror of it can be told apart, even after JPEG compression.
namespace PackageFixtures {

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// The colour each quadrant of the upright picture has.
QColor quadrantColour(Corner corner);

// The upright picture, width x height (both at least 8).
QImage asymmetricImage(int width, int height);

// The picture as a camera stores it under an EXIF orientation tag: showing the result with the
// tag's transform gives back upright. Built from the EXIF definition of row 0 / column 0, pixel
// by pixel, independently of the station's own transform code. Tags outside 1..8 store upright.
QImage storedImageForTag(const QImage &upright, int tag);

// JPEG bytes (quality 90) of the stored picture for tag, whose upright view is
// asymmetricImage(width, height). With a tag the JPEG carries an EXIF Orientation entry holding
// exactly that value (even 0 or 9, stored as for tag 1); without one it has no EXIF at all.
QByteArray jpegWithOrientation(int width, int height, std::optional<int> tag);
// The same as a PNG (the orientation in PNG's EXIF chunk).
QByteArray pngWithOrientation(int width, int height, std::optional<int> tag);
// The same as a CMYK JPEG the way print applications store it: inverted (255 is no ink), with
// Adobe's marker, each pixel split into black and colour by the usual naive conversion.
QByteArray cmykJpegWithOrientation(int width, int height, std::optional<int> tag);

// A valid progressive 8 x 8 grey JPEG with 14 scans for the DC coefficient and 14 for each of
// the first acCoefficients AC coefficients: 63 give 896 scans, the shape of the known attack
// that makes a decoder spend unbounded time on a small file.
QByteArray progressiveJpegWithScans(int acCoefficients);

// How the components of flatGreyJpeg() are laid out in scans.
enum class ScanLayout {
    Interleaved,      // baseline: one scan with every component
    ScanPerComponent, // sequential: one scan for each component
    Progressive,      // one DC scan with every component, then one AC scan for each
};

// A valid JPEG of width x height flat mid grey (every coefficient zero) with one component per
// entry of sampling, built marker by marker: even a progressive one of 16000 x 15500 pixels takes
// a moment and its 3 MB to make. At most 4 components of at most 10 blocks per MCU together.
QByteArray flatGreyJpeg(int width, int height,
                        const std::vector<JpegCodec::ComponentSampling> &sampling,
                        ScanLayout layout);

// The mean colour of a small block around the centre of a quadrant of image.
QColor sampleQuadrant(const QImage &image, Corner corner);
// True when every quadrant of image shows its upright colour (within JPEG tolerance).
bool looksUpright(const QImage &image);

// What exiftool, the reference reader, takes out of the file's UserComment (a test failure when
// it cannot run).
QByteArray exiftoolUserComment(const QString &path);

// Writes bytes to path (creating folders); the path on success, empty otherwise.
QString writeFixture(const QString &path, const QByteArray &bytes);

// Deterministic bytes that are no image.
QByteArray randomBytes(int count, quint32 seed = 7);

// What happens to the names in one folder (not below it) while the object lives, as inotify
// tells: what a watcher of the folder, such as the uploader, could see.
class FolderEvents
{
public:
    explicit FolderEvents(const QString &folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents &) = delete;
    FolderEvents &operator=(const FolderEvents &) = delete;

    bool isWatching() const { return fFd >= 0; }
    // Takes in the events so far.
    void collect();

    QStringList written; // names written to, once per event
    QStringList created; // names made in the folder
    QStringList movedIn; // names a rename brought

private:
    int fFd = -1;
};

// A path a hostile or broken hand-off may name, which the station must refuse without reading
// (or waiting on) it, and a part of the reason it gives.
struct HostilePhoto
{
    const char *name;
    QString path;
    const char *why;
};

// The photo size limit the tests of hostile hand-offs set (PhotoSizeLimit): 1 MB.
inline constexpr qint64 kHostilePhotoLimit = 1000 * 1000;

// Makes in folder each kind of path a hand-off may name in place of a photo, for a station whose
// photo size limit is kHostilePhotoLimit: a FIFO nobody writes, a symbolic link to one,
// /dev/zero (a character device), a folder, a sparse file with a JPEG header 64 times the limit,
// and a real photo one byte over it. The FIFOs are added to *fifos, for
// TestSupport::releaseFifo().
std::vector<HostilePhoto> hostilePhotos(const QString &folder, QStringList *fifos);
// A real photo of exactly bytes bytes (a JPEG with zeros after its end), at path; the path on
// success, empty otherwise.
QString photoOfSize(const QString &path, qint64 bytes);

// While it lives, every read of a hand-off's photo is limited to bytes (PhotoFile).
class PhotoSizeLimit
{
public:
    explicit PhotoSizeLimit(qint64 bytes);
    ~PhotoSizeLimit();
    PhotoSizeLimit(const PhotoSizeLimit &) = delete;
    PhotoSizeLimit &operator=(const PhotoSizeLimit &) = delete;

private:
    qint64 fSaved;
};

} // namespace PackageFixtures
