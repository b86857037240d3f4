#include "package/PreparedPhoto.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

std::optional<PreparedPhoto::FileIdentity> PreparedPhoto::FileIdentity::of(const QString &path)
{
    struct stat st
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::int64_t>(st.st_size);
    identity.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return identity;
}

std::shared_ptr<const PreparedPhoto> PreparedPhoto::prepare(const QString &path, int maxDimension)
{
    // Not make_shared: the constructor is private.
    std::shared_ptr<PreparedPhoto> prepared(new PreparedPhoto);
    prepared->fPath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    prepared->fMaxDimension = maxDimension;
    // Looked at before and after reading: a file replaced or rewritten meanwhile may have been
    // read half old, half new, and is not vouched for.
    const std::optional<FileIdentity> before = FileIdentity::of(prepared->fPath);
    if (!before) {
        prepared->fError = QStringLiteral("%1 cannot be looked at").arg(prepared->fPath);
        return prepared;
    }
    std::optional<RgbImage> picture =
        PackageWriter::uprightImageAtPath(prepared->fPath, maxDimension, &prepared->fError);
    if (!picture) {
        return prepared;
    }
    if (FileIdentity::of(prepared->fPath) != before) {
        prepared->fError = QStringLiteral("%1 changed while it was read").arg(prepared->fPath);
        return prepared;
    }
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
