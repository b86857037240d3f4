#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "package/PackageWriter.h"
#include "package/Resample.h"

// The picture of a photo's package, made when the photo arrives, so that the submit only has to
// encode, embed and write it: the pixels PackageWriter::uprightImageAtPath() gives, and what the
// file was when they were made. Immutable once made, so one preparation may be read from any
// number of threads.
class PreparedPhoto
{
public:
    // What tells one file's content from another without reading it. The change time is kept
    // too: it moves whenever the content does, even when the modification time is put back.
    struct FileIdentity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;

        // The identity of the file at path (symbolic links followed); none when it cannot be
        // looked at.
        static std::optional<FileIdentity> of(const QString &path);
        friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
    };

    // Makes the package's picture of the photo at path, at most maxDimension pixels on its
    // longer side. Blocks for as long as decoding the photo takes; safe on a worker thread. Never
    // null: a photo that cannot be read (or that changes while it is read) gives a preparation
    // that is not valid and says why.
    static std::shared_ptr<const PreparedPhoto>
    prepare(const QString &path, int maxDimension = PackageWriter::kMaxDimension);

    // The photo's absolute path.
    const QString &path() const { return fPath; }
    int maxDimension() const { return fMaxDimension; }
    bool isValid() const { return !fPicture.isNull(); }
    // Upright, scaled; empty when not valid.
    const RgbImage &picture() const { return fPicture; }
    // Why there is no picture.
    const QString &error() const { return fError; }

    // True when the picture may stand in for reading the photo at sourcePath now: valid, made
    // for that path and maximum dimension, and the file there is still the one that was read.
    // Otherwise false, with the reason in *why when given.
    bool matches(const QString &sourcePath, int maxDimension, QString *why = nullptr) const;

private:
    PreparedPhoto() = default;

    QString fPath;
    int fMaxDimension = 0;
    std::optional<FileIdentity> fIdentity;
    RgbImage fPicture;
    QString fError;
};
