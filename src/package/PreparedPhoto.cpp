/*
 * Decodes a photo ahead of its use and later tells whether that picture still stands for the file.
 * The file's identity is taken from the open file before decoding and compared with what the path
 * names afterwards; matches() repeats that comparison at the time of use. Path, limit, identity
 * and picture are set once in prepare(), which hands the object out as const.
 */
#include "package/PreparedPhoto.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "package/PhotoFile.h"

namespace {

PreparedPhoto::FileIdentity identityOf(const struct stat &st)
{
    PreparedPhoto::FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::int64_t>(st.st_size);
    // Nanoseconds are kept beside the seconds, so two writes within one second can still give
    // different identities.
    identity.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return identity;
}

} // namespace

std::optional<PreparedPhoto::FileIdentity> PreparedPhoto::FileIdentity::of(const QString &path)
{
    struct stat st
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return identityOf(st);
}

std::shared_ptr<const PreparedPhoto> PreparedPhoto::prepare(const QString &path, int maxDimension)
{
    // Not make_shared: the constructor is private.
    std::shared_ptr<PreparedPhoto> prepared(new PreparedPhoto);
    // matches() makes its path absolute in the same way before comparing. Symbolic links are not
    // resolved, so two links to one photo count as different paths.
    prepared->fPath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    prepared->fMaxDimension = maxDimension;
    // The file as it was opened, and after reading what the path names now: a file replaced or
    // rewritten meanwhile may have been read half old, half new, and is not vouched for.
    struct stat opened
    {
    };
    QString why;
    const std::optional<QByteArray> photo = PhotoFile::read(prepared->fPath, &why, &opened);
    if (!photo) {
        prepared->fError = QStringLiteral("%1: %2").arg(prepared->fPath, why);
        return prepared;
    }
    const FileIdentity before = identityOf(opened);
    std::optional<RgbImage> picture =
        PackageWriter::uprightImageOfData(*photo, prepared->fPath, maxDimension, &prepared->fError);
    if (!picture) {
        return prepared;
    }
    // This runs after the decode, so a change during decoding is caught as well. A path that can
    // no longer be looked at gives no identity, which also differs from before.
    if (FileIdentity::of(prepared->fPath) != before) {
        prepared->fError = QStringLiteral("%1 changed while it was read").arg(prepared->fPath);
        return prepared;
    }
    // Identity and picture are set only here, past every failure, so a valid preparation has an
    // identity.
    prepared->fIdentity = before;
    prepared->fPicture = std::move(*picture);
    return prepared;
}

bool PreparedPhoto::matches(const QString &sourcePath, int maxDimension, QString *why) const
{
    const auto no = [why](const QString &reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    // This must come first: without a picture fIdentity is empty, and an empty identity would
    // compare equal to that of a missing file further down.
    if (!isValid()) {
        return no(QStringLiteral("its preparation failed (%1)").arg(fError));
    }
    if (sourcePath.isEmpty() || QFileInfo(sourcePath).absoluteFilePath() != fPath) {
        return no(QStringLiteral("it was prepared from %1").arg(fPath));
    }
    if (maxDimension != fMaxDimension) {
        return no(QStringLiteral("it was prepared for at most %1 pixels").arg(fMaxDimension));
    }
    if (FileIdentity::of(fPath) != fIdentity) {
        return no(QStringLiteral("%1 changed since it was prepared").arg(fPath));
    }
    return true;
}
