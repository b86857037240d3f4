#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "package/Resample.h"

class PreparedPhoto;

// The key of the guest-data dictionary that every upload package carries.
inline const QString KVNorvaleInfo = QStringLiteral("KV_norvaleInfo");

// Packages go into a sub-folder per station day; on from the start and never changed.
extern bool gDoDailySubFolder;

// The dated sub-folder of the folder stored under the settings key, or a null text when the
// setting is missing or no day string can be made. Not tilde-expanded; need not exist yet.
QString getDailyFolderPathForKey(const QString &key);
// getDailyFolderPathForKey() of the for-web-upload folder.
QString getDailyFolderPathForForWebUploadFolder();

// Everything one package write is made of, fixed when the write is asked for: written again
// later (after a failure), the package is the same and goes into the same day's folder.
struct PackagePlan
{
    QString customerId;
    // What the package embeds: {KV_norvaleInfo: the guest data}.
    QVariantMap guestData;
    // The photo (or default image) the picture is made from.
    QString source;
    // Where the package goes; the next free name beside it when that one is taken.
    QString packagePath;
};

// Writes upload packages: the photo scaled to at most 640 pixels, turned upright (mirror
// included), encoded once at quality 90, the guest data in its EXIF user comment, in the dated
// for-web-upload folder. The station window, quil-package and the benchmark all write through
// this class. Every operation answers true only when its file is in place; a package file
// appears complete or not at all and never replaces another one.
class PackageWriter
{
public:
    static constexpr int kMaxDimension = 640;
    // The compression factor 0.9 on libjpeg's 0..100 quality scale.
    static constexpr int kJpegQuality = 90;

    // Writes the package for the input dictionary of a submit flow ("prefCustomerIdKey",
    // "emails", "email", "mobile", "imageFilePath"; other keys are ignored).
    bool doProcessForUploadWithPhoto(const QVariantMap &input);
    // The same, taking the package's picture from prepared when it was made from the very file
    // the package shows (same path, file unchanged since); in every other case (none, another
    // photo, the file replaced or changed, the preparation failed) the photo is read again, so
    // the package is always the one the photo gives now.
    bool doProcessForUploadWithPhoto(const QVariantMap &input,
                                     const std::shared_ptr<const PreparedPhoto> &prepared);

    // The first half of doProcessForUploadWithPhoto(): what the package of input is and where it
    // goes (today's folder, the current time). Nothing when input cannot make a package (no
    // customer identifier, no photo, no folder set); lastError() says why.
    std::optional<PackagePlan> planForUpload(const QVariantMap &input);
    // The second half: makes the day's folder inside the for-web-upload folder and writes the
    // package of plan, from prepared when it was made from plan's very source file. A
    // for-web-upload folder that is not there is never made: the write fails, to be tried again
    // once the folder is back. Touches nothing but files, so it may run on any thread.
    bool writePlanned(const PackagePlan &plan,
                      const std::shared_ptr<const PreparedPhoto> &prepared = nullptr);
    // The plan of the last doProcessForUploadWithPhoto() or writePlanned(), when it got that far:
    // a failed write with a plan is one that may succeed later.
    const std::optional<PackagePlan> &lastPlan() const { return fLastPlan; }

    // Hands the picture uprightImageAtPath() makes of imagePath to writeImage().
    bool imageAtPath(const QString &imagePath, int maxDimension, const QString &jpegPath,
                     const QVariantMap &embeddingDict);

    // The picture of a package: the image at imagePath decoded (JPEG at a reduced DCT scale;
    // other formats through Qt), scaled to at most maxDimension on its longer side and turned
    // upright, mirror included. Touches nothing but the file, so it may run on any thread. The
    // file is read whole first, as a hand-off's photo is (PhotoFile): anything but a regular file
    // within the size limit is refused unread. The reason of a failure goes to *error.
    static std::optional<RgbImage> uprightImageAtPath(const QString &imagePath, int maxDimension,
                                                      QString *error);
    // The same of a photo's bytes already read; path is for the reasons only.
    static std::optional<RgbImage> uprightImageOfData(const QByteArray &photo, const QString &path,
                                                      int maxDimension, QString *error);

    // Encodes image as JPEG at quality 90 and hands it to embedObjects() with the path's
    // extension replaced by "jpg".
    bool writeImage(const RgbImage &image, const QString &jpegPath,
                    const QVariantMap &embeddingDict);

    // Carries embeddingDict as an XML property list in the EXIF user comment of jpegData (the
    // pixels are not decoded again) and writes the result at path, or at the next free name
    // when path is taken. The reason of a failure goes to *error when given.
    bool embedObjects(const QVariantMap &embeddingDict, const QByteArray &jpegData,
                      const QString &path, QString *error = nullptr);

    // Removes the temporary files that writes into folder left when they were killed or crashed
    // (every write removes those of its own folder first); a write in progress keeps its own.
    static void removeTemporariesOfEndedWrites(const QString &folder);

    // The current local time as "HHmmss".
    static QString getDateString();

    // What kind of failure the last one was: it tells whether writing the same package again
    // can help.
    enum class Failure {
        None,
        // The input makes no plan: no customer identifier, no photo, no folder set.
        Input,
        // The package cannot be made of what it is made of: its picture cannot be made from the
        // source (the photo refused or undecodable), or the guest data cannot be embedded. Every
        // further try fails the same way: final.
        Content,
        // The package could not be put in place: the folder missing or not made, the disk full,
        // no permission, an input/output error. A later try may succeed.
        Storage,
    };
    Failure lastFailure() const { return fLastFailure; }

    // Where the last successful write put its file (it differs from the asked path when that
    // name was taken).
    QString lastWrittenPath() const { return fLastWrittenPath; }
    // The reason of the last failure, for a tool to show.
    QString lastError() const { return fLastError; }

private:
    // A failure of the storage unless kind says otherwise: what is not known to be final may
    // work later.
    bool fail(const QString &reason, Failure kind = Failure::Storage);
    // planForUpload() but for the kind of its failure.
    std::optional<PackagePlan> makePlan(const QVariantMap &input);

    QString fLastWrittenPath;
    QString fLastError;
    Failure fLastFailure = Failure::None;
    std::optional<PackagePlan> fLastPlan;
};
