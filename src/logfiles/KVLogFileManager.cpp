#include "logfiles/KVLogFileManager.h"

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "logging/LogState.h"
#include "logging/OsRelease.h"
#include "logging/PosixIo.h"
#include "logging/RENVIX_Base.h"
#include "util/QuilExtras.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

namespace {

// Three days, the default age limit of the pruning.
constexpr qint64 kDefaultAgeLimitSeconds = 259200;

// Zero dates that file systems report for an unknown creation date.
constexpr qint64 kZeroDate1904 = -2082844800; // 1904-01-01 00:00:00 UTC
constexpr qint64 kZeroDate1970 = 0;

QString &copyrightVersion()
{
    static QString version;
    return version;
}

KVLogFileManager::ItemDatesReader &itemDatesReaderOverride()
{
    static KVLogFileManager::ItemDatesReader reader;
    return reader;
}

QString &osReleasePathOverride()
{
    static QString path;
    return path;
}

QDateTime fromTimestamp(const struct statx_timestamp &stamp)
{
    // The nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns give 12345. The zero
    // dates therefore come out as exact multiples of 1000, which ageDate() compares against.
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000, Qt::UTC);
}

std::optional<KVLogFileManager::ItemDates> readItemDates(const QString &path)
{
    struct statx st;
    std::memset(&st, 0, sizeof st);
    // Without AT_SYMLINK_NOFOLLOW a symbolic link is followed, so a link is as old as its target.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME, &st) != 0)
        return std::nullopt;
    KVLogFileManager::ItemDates dates;
    // The returned mask tells which fields the file system really filled in. Without its bit a
    // date stays invalid, rather than turning the zeroed structure into 1970, and ageDate() can
    // fall back.
    if (st.stx_mask & STATX_BTIME)
        dates.creationDate = fromTimestamp(st.stx_btime);
    if (st.stx_mask & STATX_MTIME)
        dates.modificationDate = fromTimestamp(st.stx_mtime);
    return dates;
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.b.c" becomes "a.b". A dot in first place is no extension,
    // so ".tool" stays whole instead of becoming an empty name.
    return dot > 0 ? name.left(dot) : name;
}

QString systemName()
{
    struct utsname names;
    if (::uname(&names) == 0)
        return QString::fromUtf8(names.sysname);
    return QStringLiteral("Linux");
}

// The header's system line: "<system>: v<version>" from the os-release file.
QString systemVersionLine()
{
    const OsRelease::Fields fields = OsRelease::read(osReleasePathOverride());
    QString name = fields.value(QStringLiteral("NAME"));
    if (name.isEmpty())
        name = systemName();
    // VERSION_ID is the bare number and VERSION the longer text, so the latter serves only when
    // the former is missing or empty.
    QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (version.isEmpty())
        version = fields.value(QStringLiteral("VERSION"));
    if (version.isEmpty())
        return QStringLiteral("runShellScript2 failed to get %1 version???").arg(name);
    return QStringLiteral("%1: v%2").arg(name, version);
}

} // namespace

QString KVLogFileManager::gLogPath()
{
    return AppPaths::logFolder();
}

QString KVLogFileManager::getApplicationName()
{
    QString name;
    if (QCoreApplication::instance()) {
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (name.isEmpty())
            name = QCoreApplication::applicationName();
        if (name.isEmpty())
            name = gDefaultLogBaseName;
        name = withoutExtension(name);
    }
    // Stored even when empty, which happens without an application object. setupLogFile() then
    // falls back to gDefaultLogBaseName for the file name, while deleteOldLogsWithOptions() gives
    // up.
    LogState::setApplicationName(name);
    return name;
}

QString KVLogFileManager::getCopyrightInfo()
{
    copyrightVersion() =
        QCoreApplication::instance() ? QCoreApplication::applicationVersion() : QString();
    return copyrightVersion();
}

QString KVLogFileManager::hostModelAndArch()
{
    return RENVIX_Base::hostModelAndArch();
}

QString KVLogFileManager::logDateString()
{
    return LogState::logDateString();
}

void KVLogFileManager::debug(const QString &message)
{
    FILE *stream = LogState::logFileHandle();
    if (!stream)
        return;
    // The line is put together first and written with one call, then flushed, so it reaches the
    // file without waiting for the buffer to fill.
    const QByteArray line =
        (QStringLiteral("D ") + logDateString() + QLatin1Char(' ') + message + QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

bool KVLogFileManager::setupLogFile()
{
    LogState::resetLogDateFormatter();
    getCopyrightInfo();
    const QString applicationName = getApplicationName();

    const QString folder = gLogPath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error)
        diagError(QStringLiteral("createDirectoryAtPath returned error: %1")
                      .arg(QString::fromLocal8Bit(error.message())));
    // This check decides, not the error above. Without a folder the function ends before it
    // touches standard error or the shared stream, and no header is written.
    if (!QFileInfo(folder).isDir())
        return true;

    const QString path =
        QStringLiteral("%1/%2_%3.%4")
            .arg(folder, applicationName.isEmpty() ? gDefaultLogBaseName : applicationName,
                 QuilExtras::computeCurrentDaysFolderString2(3, 0), gLogExtension);

    // Open first, then put the file under standard error: a file that cannot be opened leaves
    // standard error where it was instead of closing it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    FILE *handle = nullptr;
    if (fd < 0) {
        diagError(QStringLiteral("Unable to open the log file %1: %2")
                      .arg(path, PosixIo::errorText(errno)));
    } else {
        // Text still buffered belongs to the old target; it has to leave before the descriptor
        // changes underneath the stream.
        std::fflush(stderr);
        // The stream object stays the same, so code that already writes to stderr lands in the log
        // file. The duplicate does not inherit O_CLOEXEC, so child processes keep the log as their
        // standard error.
        if (::dup2(fd, STDERR_FILENO) >= 0)
            handle = stderr;
        else
            diagError(QStringLiteral("Unable to point standard error at %1: %2")
                          .arg(path, PosixIo::errorText(errno)));
        ::close(fd);
        // The file keeps the lines' own time stamps, even where the journal was standard error.
        Diagnostics::detectJournal();
    }
    // After a failed open or dup2() this stores null, and debug() writes nothing from then on. The
    // header lines below go out through diag() either way.
    LogState::setLogFileHandle(handle);

    const QString separator(59, QLatin1Char('='));
    diag(separator);
    diag(hostModelAndArch());
    diag(systemVersionLine());
    diag(QStringLiteral("%1 => %2").arg(LogState::applicationName(), copyrightVersion()));
    diag(separator);
    return true;
}

void KVLogFileManager::deleteOldLogsWithOptions(const QVariantMap &options)
{
    QString applicationName = LogState::applicationName();
    if (applicationName.isEmpty())
        applicationName = getApplicationName();
    if (applicationName.isEmpty())
        return;

    // Types must match exactly, with no conversion: the text "true" for deleteImmediately becomes
    // an invalid QVariant, and the default, moving to the Trash, applies.
    const auto option = [&options](const char *key, QMetaType::Type type) -> QVariant {
        const QVariant value = options.value(QString::fromLatin1(key));
        return value.typeId() == type ? value : QVariant();
    };
    const QVariant sourcePath = option("sourcePath", QMetaType::QString);
    const QVariant baseName = option("baseName", QMetaType::QString);
    const QVariant beforeDate = option("beforeDate", QMetaType::QDateTime);
    const QVariant deleteSubDirectory = option("deleteSubDirectory", QMetaType::Bool);
    const QVariant deleteImmediately = option("deleteImmediately", QMetaType::Bool);

    const QString source =
        AppPaths::expandTilde(sourcePath.isValid() ? sourcePath.toString() : gLogPath());
    // An empty path names no folder; Qt would take it for the working folder.
    if (source.isEmpty())
        return;
    // An empty text is still a valid value, so it does not bring back the application name;
    // deleteItem() then keeps all files.
    const QString base = baseName.isValid() ? baseName.toString() : applicationName;
    const QDateTime before =
        beforeDate.isValid() ? beforeDate.toDateTime()
                             : QDateTime::currentDateTimeUtc().addSecs(-kDefaultAgeLimitSeconds);
    const bool immediately = deleteImmediately.isValid() && deleteImmediately.toBool();

    // QDir::System also lists links whose target is gone. Folders are listed too, and deleteItem()
    // passes over them.
    const QDir::Filters entries =
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList paths;
    if (deleteSubDirectory.isValid() && deleteSubDirectory.toBool()) {
        // Listed in full first: moving files away while walking would disturb the walk.
        QDirIterator it(source, entries, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    } else {
        const QDir folder(source);
        for (const QString &name : folder.entryList(entries, QDir::Name))
            paths.append(folder.filePath(name));
    }
    for (const QString &path : paths)
        deleteItem(path, before, base, immediately);
}

void KVLogFileManager::deleteItem(const QString &path, const QDateTime &date,
                                  const QString &baseName, bool immediately)
{
    const QString full = AppPaths::expandTilde(path);
    const QByteArray encoded = QFile::encodeName(full);
    struct stat st;
    // stat() follows links: a link to a folder counts as a folder and is kept, and a link whose
    // target is gone is reported as missing and kept as well.
    if (::stat(encoded.constData(), &st) != 0) {
        diagWarning(QStringLiteral("testDirectory=> curItem does NOT exist: %1").arg(full));
        return;
    }
    if (S_ISDIR(st.st_mode))
        return;
    const QString name = QFileInfo(QDir::cleanPath(full)).fileName();
    // An empty base would match every name, so it is refused first. The match looks at the
    // beginning only: base "quil" takes "Quil_1.log" and "QuilTools.txt" alike, whatever the
    // extension.
    if (baseName.isEmpty() || !name.startsWith(baseName, Qt::CaseInsensitive))
        return;
    if (!itemIsEarlierThan(full, date))
        return;
    if (immediately) {
        diag(QStringLiteral("Item DELETED: [%1]").arg(name));
        ::unlink(encoded.constData());
    } else {
        diag(QStringLiteral("Item Moved To Trash: [%1]").arg(name));
        QuilExtras::moveFileToUserTrash(full);
    }
}

QDateTime KVLogFileManager::ageDate(const ItemDates &dates)
{
    const QDateTime &created = dates.creationDate;
    if (created.isValid()) {
        const qint64 ms = created.toMSecsSinceEpoch();
        // The constants are in seconds, the date in milliseconds. Only the exact instant counts as
        // unknown: a creation date one millisecond after midnight on 1970-01-01 is used as it is.
        if (ms != kZeroDate1904 * 1000 && ms != kZeroDate1970 * 1000)
            return created;
    }
    return dates.modificationDate;
}

KVLogFileManager::ItemDatesReader
KVLogFileManager::setItemDatesReaderForTesting(ItemDatesReader reader)
{
    // Moved out before the slot is overwritten, so that the caller can hand it back later to
    // restore the earlier reader.
    ItemDatesReader previous = std::move(itemDatesReaderOverride());
    itemDatesReaderOverride() = std::move(reader);
    return previous;
}

void KVLogFileManager::setOsReleasePathForTesting(const QString &path)
{
    osReleasePathOverride() = path;
}

bool itemIsEarlierThan(const QString &path, const QDateTime &date)
{
    const KVLogFileManager::ItemDatesReader &reader = itemDatesReaderOverride();
    const std::optional<KVLogFileManager::ItemDates> dates =
        reader ? reader(path) : readItemDates(path);
    if (!dates) {
        diagWarning(QStringLiteral("itemIsEarlierThan -> file may NOT exist anymore?????"));
        return false;
    }
    const QDateTime age = KVLogFileManager::ageDate(*dates);
    // An unknown age or an invalid limit answers false, so in doubt deleteItem() keeps the file. A
    // file exactly as old as the limit is kept too.
    return age.isValid() && date.isValid() && age < date;
}
