/*
 * Keeps the state of every package in the directory tree itself: what a package's status is
 * follows from the folder it lies in, and the listings read the disk anew on each call.
 * packagesUnder() does the listing for all of them, and moveInto() does the renaming for claiming,
 * finishing, failing and taking back. prepare() has to succeed before beat() can leave a mark,
 * since beat() does not create the in-flight folder. The age of that mark is what
 * takeBackStaleClaims(), run by another uploader, judges a claim by.
 */
#include "upload/UploadFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/AtomicFile.h"
#include "logging/Diagnostics.h"
#include "util/QuilExtras.h"

namespace {

const QString kInFlight = QStringLiteral("InFlight");
const QString kSent = QStringLiteral("Sent");
const QString kFailed = QStringLiteral("Failed");
// The mark an uploader touches while it lives; hidden, so no scan takes it for a package.
const QString kAliveMark = QStringLiteral(".alive");
// Beyond this many taken names at a target a move gives up (a folder full of one name is a
// fault of its own).
constexpr int kMaxNumberedNames = 1000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// "A.jpg" gets "A.jpg.txt". The ending keeps isPackageName() from listing the side file as a
// package.
QString sideFilePath(const QString &packagePath)
{
    return packagePath + QStringLiteral(".txt");
}

// Day names compare as text, which is also date order because "yyyy-MM-dd" has a fixed width. The
// name settles equal times, so the order is the same from one listing to the next.
bool olderFirst(const UploadFolder::Package &a, const UploadFolder::Package &b)
{
    if (a.day != b.day)
        return a.day < b.day;
    if (a.modified != b.modified)
        return a.modified < b.modified;
    return a.name < b.name;
}

} // namespace

// cleanPath drops a trailing slash, so the paths joined from fRoot with '/' have no doubled
// separators.
UploadFolder::UploadFolder(QString root, QString uploaderName)
    : fRoot(QDir::cleanPath(std::move(root)))
    , fName(std::move(uploaderName))
{
}

QString UploadFolder::inFlightFolder() const
{
    return fRoot + QLatin1Char('/') + kInFlight + QLatin1Char('/') + fName;
}

QString UploadFolder::sentFolder() const
{
    return fRoot + QLatin1Char('/') + kSent;
}

QString UploadFolder::failedFolder() const
{
    return fRoot + QLatin1Char('/') + kFailed;
}

bool UploadFolder::prepare() const
{
    // mkpath creates missing parents as well, the root and InFlight among them, and succeeds when
    // the folder is already there.
    if (!QDir().mkpath(inFlightFolder())) {
        diag(QStringLiteral("The upload folder [%1] cannot be created or has no room for the "
                            "in-flight folder [%2]")
                 .arg(fRoot, inFlightFolder()));
        return false;
    }
    // The mark is refreshed at once: after a restart an old one could let another uploader take
    // back the claims still lying here.
    beat();
    return true;
}

bool UploadFolder::isDayFolderName(const QString &name)
{
    // Checks the shape and not the calendar: "2024-05-01" and "2024-99-99" pass, "2024-05-01x"
    // does not. This is also what keeps InFlight, Sent and Failed out of the waiting packages when
    // the root is scanned.
    static const QRegularExpression day(QStringLiteral(R"(\A\d{4}-\d{2}-\d{2}\z)"));
    return day.match(name).hasMatch();
}

bool UploadFolder::isPackageName(const QString &name)
{
    if (name.startsWith(QLatin1Char('.')))
        return false;
    return name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

QList<UploadFolder::Package> UploadFolder::packagesUnder(const QString &folder) const
{
    // Looks exactly two levels down, DAY/FILE. A folder that does not exist gives an empty list,
    // not an error.
    QList<Package> packages;
    const QFileInfoList days =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &day : days) {
        if (!isDayFolderName(day.fileName()))
            continue;
        const QFileInfoList files = QDir(day.filePath()).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            if (!isPackageName(file.fileName()) || file.isSymLink())
                continue;
            packages.append(
                {day.fileName(), file.fileName(), file.filePath(), file.lastModified()});
        }
    }
    std::sort(packages.begin(), packages.end(), olderFirst);
    return packages;
}

QList<UploadFolder::Package> UploadFolder::waiting() const
{
    return packagesUnder(fRoot);
}

QList<UploadFolder::Package> UploadFolder::claimed() const
{
    return packagesUnder(inFlightFolder());
}

QList<UploadFolder::Package> UploadFolder::inFlightOfAll() const
{
    // Sorted within each uploader's part but not across uploaders, so the whole list is not oldest
    // first.
    QList<Package> packages;
    const QFileInfoList uploaders =
        QDir(fRoot + QLatin1Char('/') + kInFlight).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &uploader : uploaders)
        packages += packagesUnder(uploader.filePath());
    return packages;
}

QList<UploadFolder::Package> UploadFolder::failed() const
{
    return packagesUnder(failedFolder());
}

// Tries the rename itself instead of first asking whether a name is free, so two uploaders cannot
// both settle on the same target. With "A.jpg" and the name for n = 2 taken, the third attempt
// uses the name for n = 3. An empty result means the package was not moved.
QString UploadFolder::moveInto(const Package &package, const QString &folder,
                               bool quietWhenGone) const
{
    const QString dayFolder = folder + QLatin1Char('/') + package.day;
    if (!QDir().mkpath(dayFolder)) {
        diag(QStringLiteral("The folder [%1] cannot be created; [%2] stays where it is")
                 .arg(dayFolder, package.path));
        return {};
    }
    const QString first = dayFolder + QLatin1Char('/') + package.name;
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString target = n == 1 ? first : QuilExtras::numberedFilePath(first, n);
        if (AtomicFile::renameNoReplace(encoded(package.path), encoded(target))) {
            AtomicFile::syncFolder(dayFolder);
            return target;
        }
        if (errno == EEXIST)
            continue;
        // ENOENT is the normal outcome when another uploader was quicker, so callers that expect
        // such a race pass quietWhenGone. Any other error ends the attempt with a diagnostic line,
        // since a further name would not help.
        if (errno != ENOENT || !quietWhenGone) {
            diag(QStringLiteral("[%1] cannot be moved to [%2]: %3")
                     .arg(package.path, target, QString::fromLocal8Bit(std::strerror(errno))));
        }
        return {};
    }
    diag(QStringLiteral("[%1] cannot be moved to [%2]: every name is taken")
             .arg(package.path, dayFolder));
    return {};
}

std::optional<UploadFolder::Package> UploadFolder::claim(const Package &package) const
{
    // A package another uploader renamed away first is simply gone from here.
    const QString path = moveInto(package, inFlightFolder(), true);
    if (path.isEmpty())
        return std::nullopt;
    // The name is taken from the new path because moveInto() may have numbered it. Later moves and
    // key() then go by the numbered name; day and modified stay as they were.
    Package claimedPackage = package;
    claimedPackage.path = path;
    claimedPackage.name = QFileInfo(path).fileName();
    return claimedPackage;
}

bool UploadFolder::moveToSent(const Package &package) const
{
    // Not quiet: a claimed package belongs to this uploader, so its absence is worth a line.
    return !moveInto(package, sentFolder(), false).isEmpty();
}

bool UploadFolder::moveToFailed(const Package &package, const QString &reason) const
{
    // The move comes first because the side file is named after the final, perhaps numbered, path.
    // Once the package has moved the answer is true, even if the reason could not be written.
    const QString path = moveInto(package, failedFolder(), false);
    if (path.isEmpty())
        return false;
    QString error;
    QByteArray text = reason.toUtf8();
    if (!text.endsWith('\n'))
        text += '\n';
    if (!AtomicFile::writeFile(sideFilePath(path), text, 0644, AtomicFile::Existing::Replace,
                               &error)) {
        diag(
            QStringLiteral("The reason for [%1] cannot be written beside it: %2").arg(path, error));
    }
    return true;
}

void UploadFolder::beat() const
{
    // Opening creates the mark if it is missing but leaves the time of an existing one alone;
    // utimensat with null times then sets it to now.
    const QByteArray mark = encoded(inFlightFolder() + QLatin1Char('/') + kAliveMark);
    const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    ::utimensat(AT_FDCWD, mark.constData(), nullptr, 0);
}

int UploadFolder::takeBackStaleClaims(std::chrono::milliseconds timeout) const
{
    int taken = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList uploaders =
        QDir(fRoot + QLatin1Char('/') + kInFlight).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &uploader : uploaders) {
        // An uploader leaves its own claims alone however old its mark is.
        if (uploader.fileName() == fName)
            continue;
        const QFileInfo mark(uploader.filePath() + QLatin1Char('/') + kAliveMark);
        // An uploader folder without a mark is judged by the folder's own modification time.
        const QDateTime alive = mark.exists() ? mark.lastModified() : uploader.lastModified();
        // With a time-out of 600000 ms, a mark exactly that old still counts as alive and one of
        // 600001 ms does not. A mark dated in the future gives a negative age and counts as alive.
        if (alive.toUTC().msecsTo(now) <= timeout.count())
            continue;
        const UploadFolder other(fRoot, uploader.fileName());
        for (const Package &package : other.claimed()) {
            // Quiet, because another uploader may be taking back the same claims, or the silent
            // one may have finished the package meanwhile. Only packages moved here are counted.
            if (moveInto(package, fRoot, true).isEmpty())
                continue;
            diag(QStringLiteral("Took back [%1] from the uploader [%2], silent since %3")
                     .arg(package.key(), uploader.fileName(), alive.toString(Qt::ISODate)));
            ++taken;
        }
    }
    return taken;
}
