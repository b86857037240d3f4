#include "package/PackageWriter.h"

#include "logging/AtomicFile.h"
#include "logging/PosixIo.h"

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <optional>

#include "package/ExivAdapter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "util/QuilExtras.h"

namespace {

// Names tried after the asked one before giving up: far more than packages in one second.
constexpr int kMaxNameAttempts = 1000;

// Writes of the bytes before giving up when their temporary file vanishes before it is in place.
constexpr int kMaxWriteAttempts = 3;

// A temporary file older than this was left by a write that never ended (killed by the file-size
// limit, a crash, a power cut): a write takes well under a second.
constexpr int kLeftoverAgeSeconds = 60;

// Writes bytes under a hidden temporary name in the target's folder (one the uploader never
// picks up), flushes it to the disk and moves it to the first free name from wanted on. On any
// failure the temporary file is removed and nothing is left behind; what a killed write left is
// removed by the next one into the folder (and by the station when it starts).
std::optional<QString> writeNewFile(const QByteArray &bytes, const QString &wanted, QString *error)
{
    const QString absolute = QFileInfo(wanted).absoluteFilePath();
    AtomicFile::removeLeftoverTemporaries(QFileInfo(absolute).absolutePath(), kLeftoverAgeSeconds,
                                          QStringLiteral("PackageWriter"));
    // Names already refused: one that another write claims may still look free.
    QSet<QString> refused;
    QString target = absolute;
    int code = 0; // why the last move failed
    for (int write = 0; write < kMaxWriteAttempts; ++write) {
        std::optional<AtomicFile::Temporary> temporary =
            AtomicFile::Temporary::write(absolute, bytes, 0644, error);
        if (!temporary)
            return std::nullopt;
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            if (temporary->moveTo(target, AtomicFile::Existing::Keep))
                return target;
            code = errno;
            if (code != EEXIST)
                break;
            refused.insert(target);
            target = QuilExtras::createSafeFilePathFromBase(
                absolute, [&refused](const QString &path) { return refused.contains(path); });
        }
        // The temporary is gone: in a folder shared with other machines, a write there sees none
        // of this machine's locks and takes a fresh temporary for one a killed write left. The
        // bytes are written again; a folder that is gone fails that write.
        if (code != ENOENT)
            break;
    }
    *error = QStringLiteral("cannot put the file in place at %1: %2")
                 .arg(target, PosixIo::errorText(code));
    return std::nullopt;
}

} // namespace

void PackageWriter::removeTemporariesOfEndedWrites(const QString &folder)
{
    AtomicFile::removeLeftoverTemporaries(folder, kLeftoverAgeSeconds,
                                          QStringLiteral("PackageWriter"));
}

bool PackageWriter::embedObjects(const QVariantMap &embeddingDict, const QByteArray &jpegData,
                                 const QString &path, QString *error)
{
    const auto failWith = [&](const QString &reason, Failure kind) {
        if (error) {
            *error = reason;
        }
        return fail(reason, kind);
    };
    if (jpegData.isEmpty() || path.isEmpty()) {
        return failWith(QStringLiteral("embedObjects: no JPEG data or no path"), Failure::Content);
    }
    QString why;
    const std::optional<QString> comment =
        RENVIX_XMLinEXIF::commentTextForPropertyListObject(embeddingDict, &why);
    if (!comment) {
        // The embedding has reported it already.
        fLastError = why;
        fLastFailure = Failure::Content;
        if (error) {
            *error = why;
        }
        return false;
    }
    // The pixels were just encoded upright, so the block says so and nothing else is carried.
    ExivAdapter::CommentOptions options;
    options.upright = true;
    const QByteArray package = ExivAdapter::withUserComment(jpegData, *comment, options, &why);
    if (package.isEmpty()) {
        return failWith(QStringLiteral("the guest data (%1 characters) cannot be stored in the "
                                       "EXIF user comment: %2")
                            .arg(comment->size())
                            .arg(why),
                        Failure::Content);
    }
    const std::optional<QString> written = writeNewFile(package, path, &why);
    if (!written) {
        return failWith(why, Failure::Storage);
    }
    fLastWrittenPath = *written;
    return true;
}
