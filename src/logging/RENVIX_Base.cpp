/*
 * Gathers facts about the machine, its standard folders and the process, and turns them into short
 * texts for a log banner. startupInfo() sits at the top: it joins processName() to
 * systemVersionInfo(), which draws on os-release, uname(), sysconf(), vmStats() and
 * hostModelAndArch(). A fact that cannot be read becomes a fallback such as "Unknown", 0 or an
 * empty map, so the banner still comes out. Folder lookup and temporary files stand apart from
 * that path.
 */
#include "logging/RENVIX_Base.h"
#include "logging/AppPaths.h"
#include "logging/OsRelease.h"
#include "logging/PosixIo.h"

#include "logging/RENVIX_Log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString userFolder(RENVIX_Base::SearchPathDirectory kind)
{
    using B = RENVIX_Base;
    const auto standard = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location);
    };
    // Without a default label the compiler can warn when a new enumerator is not handled; a value
    // outside the enumeration falls through to the null QString.
    switch (kind) {
    case B::ApplicationSupportDirectory:
        return AppPaths::xdgBaseFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
    case B::CachesDirectory:
        return AppPaths::xdgBaseFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
    case B::PreferencesDirectory:
        return AppPaths::xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    case B::DocumentDirectory:
        return standard(QStandardPaths::DocumentsLocation);
    case B::DesktopDirectory:
        return standard(QStandardPaths::DesktopLocation);
    case B::DownloadsDirectory:
        return standard(QStandardPaths::DownloadLocation);
    case B::MoviesDirectory:
        return standard(QStandardPaths::MoviesLocation);
    case B::MusicDirectory:
        return standard(QStandardPaths::MusicLocation);
    case B::PicturesDirectory:
        return standard(QStandardPaths::PicturesLocation);
    case B::TrashDirectory:
        return AppPaths::xdgBaseFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) +
               QStringLiteral("/Trash");
    }
    return QString();
}

QString localFolder(RENVIX_Base::SearchPathDirectory kind)
{
    switch (kind) {
    case RENVIX_Base::ApplicationSupportDirectory:
        return QStringLiteral("/usr/local/share");
    case RENVIX_Base::PreferencesDirectory:
        return QStringLiteral("/usr/local/etc");
    default:
        return QString();
    }
}

QString systemFolder(RENVIX_Base::SearchPathDirectory kind)
{
    switch (kind) {
    case RENVIX_Base::ApplicationSupportDirectory:
        return QStringLiteral("/usr/share");
    case RENVIX_Base::CachesDirectory:
        return QStringLiteral("/var/cache");
    case RENVIX_Base::PreferencesDirectory: {
        // The first of the XDG configuration folders, /etc/xdg by default.
        const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        // Relative entries are skipped: "etc:/opt/xdg/:/etc/xdg" gives "/opt/xdg", with the
        // trailing slash removed by cleanPath().
        for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (QDir::isAbsolutePath(dir))
                return QDir::cleanPath(dir);
        }
        return QStringLiteral("/etc/xdg");
    }
    default:
        return QString();
    }
}

// sysconf() reports failure as -1, so a result that is not positive is replaced by 4096; callers
// can multiply and divide by it without a check.
qint64 pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size : 4096;
}

// Gives a null QString when the file cannot be opened, which callers treat like an empty file and
// move on to their next source. At most 4096 bytes are read.
QString readTrimmedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.read(4096);
    // Device-tree strings end in a zero byte.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes).trimmed();
}

// NAME and VERSION (or VERSION_ID) of the running system, from os-release.
QPair<QString, QString> osRelease()
{
    // Either half of the pair may be empty; systemVersionInfo() then fills it from uname().
    const OsRelease::Fields fields = OsRelease::read();
    const QString version = fields.value(QStringLiteral("VERSION"));
    return {fields.value(QStringLiteral("NAME")),
            version.isEmpty() ? fields.value(QStringLiteral("VERSION_ID")) : version};
}

} // namespace

// Asks the domains in the order user, local, system and keeps the first non-empty answer, so a
// later domain is consulted only when the earlier ones have no folder for the kind. The path is
// not checked for existence here. A mask with only the network bit gives a null QString.
QString RENVIX_Base::firstFoundDirectoryType(SearchPathDirectory kind, unsigned domainMask)
{
    if (domainMask == 0)
        domainMask = AllDomainsMask;
    QString path;
    if ((domainMask & UserDomainMask) && path.isEmpty()) {
        path = userFolder(kind);
        // The slash added to home keeps "/home/me2" from matching "/home/me". With that home,
        // "/home/me/.cache" becomes "~" plus the text from index 8, "~/.cache". A home of "/" is
        // left out, since every absolute path would otherwise be shortened.
        const QString home = QDir::cleanPath(QDir::homePath());
        if (path == home)
            path = QStringLiteral("~");
        else if (!path.isEmpty() && path.startsWith(home + QLatin1Char('/')) &&
                 home != QLatin1String("/"))
            path = QLatin1Char('~') + path.mid(home.size());
    }
    if ((domainMask & LocalDomainMask) && path.isEmpty())
        path = localFolder(kind);
    if ((domainMask & SystemDomainMask) && path.isEmpty())
        path = systemFolder(kind);
    return path.isEmpty() ? QString() : path;
}

// Counts the lines that carry a number and picks out MemFree. The figures are then derived from
// whole pages, so freeBytes is a multiple of the page size. With 4096-byte pages, "MemFree:
// 2048000 kB" gives 512000 pages, 2097152000 bytes and 2000 MB.
QVariantMap RENVIX_Base::vmStatsFromMeminfo(const QByteArray &meminfo, qint64 pageSize)
{
    if (pageSize <= 0)
        pageSize = 4096;
    int values = 0;
    bool haveFree = false;
    quint64 freeKiB = 0;
    for (const QByteArray &line : meminfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Drops lines without a name before the colon, including the empty piece after the final
        // line feed.
        if (colon <= 0)
            continue;
        QByteArray number = line.mid(colon + 1).trimmed();
        // Cuts the unit off, "2048000 kB" to "2048000", because toULongLong() rejects trailing
        // text.
        const qsizetype blank = number.indexOf(' ');
        if (blank >= 0)
            number.truncate(blank);
        bool ok = false;
        const quint64 value = number.toULongLong(&ok);
        if (!ok)
            continue;
        ++values;
        if (line.left(colon) == "MemFree") {
            freeKiB = value;
            haveFree = true;
        }
    }
    // Fewer than four numeric lines, or no MemFree, means the text is not taken as usable
    // statistics; an empty map keeps "unknown" apart from a real zero.
    if (values < 4 || !haveFree)
        return {};
    const auto freePages = static_cast<quint32>(freeKiB * 1024 / static_cast<quint64>(pageSize));
    const quint64 freeBytes = static_cast<quint64>(freePages) * static_cast<quint64>(pageSize);
    return {
        {QStringLiteral("freePages"), QVariant::fromValue(freePages)},
        {QStringLiteral("freeBytes"), QVariant::fromValue(freeBytes)},
        {QStringLiteral("freeMB"), QVariant::fromValue(freeBytes >> 20)},
    };
}

QVariantMap RENVIX_Base::vmStats()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return vmStatsFromMeminfo(file.readAll(), pageSize());
}

// Tries the DMI product name first, then the device-tree model, and settles for "Unknown" when
// both are empty. The model is joined outside arg(), so a "%1" inside it stays as it is.
QString RENVIX_Base::hostModelAndArch()
{
    QString model = readTrimmedFile(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (model.isEmpty())
        model = readTrimmedFile(QStringLiteral("/sys/firmware/devicetree/base/model"));
    if (model.isEmpty())
        model = QStringLiteral("Unknown");
    struct utsname names
    {
    };
    QString machine = QStringLiteral("Unknown");
    if (::uname(&names) == 0)
        machine = QString::fromUtf8(names.machine);
    return model + QStringLiteral(" (%1)").arg(machine);
}

QString RENVIX_Base::systemVersionInfo()
{
    auto [name, version] = osRelease();
    struct utsname names
    {
    };
    const bool haveUname = ::uname(&names) == 0;
    if (name.isEmpty())
        name = haveUname ? QString::fromUtf8(names.sysname) : QStringLiteral("Linux");
    if (version.isEmpty() && haveUname)
        version = QString::fromUtf8(names.release);

    // The library version as one number: major, then the minor version in the three decimals.
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    // "6.5.3" becomes 6 + 5 / 1000 = 6.005; the patch number is not used. A missing part reads as
    // 0.
    const double library = parts.value(0).toDouble() + parts.value(1).toDouble() / 1000.0;

    const long pages = ::sysconf(_SC_PHYS_PAGES);
    // The product is formed in 64 bits before the shift: 4194304 pages of 4096 bytes give 16384
    // MB.
    const quint64 physicalMB =
        pages > 0 ? (static_cast<quint64>(pages) * static_cast<quint64>(pageSize())) >> 20 : 0;
    const QVariantMap stats = vmStats();
    const qint64 freeMB = stats.value(QStringLiteral("freeMB"), 0).toLongLong();
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const QString order = QSysInfo::ByteOrder == QSysInfo::BigEndian ? QStringLiteral("BigEndian")
                          : QSysInfo::ByteOrder == QSysInfo::LittleEndian
                              ? QStringLiteral("LittleEndian")
                              : QStringLiteral("Unknown");

    // The nine texts go into one arg() call, which replaces all markers in a single pass. Chained
    // calls would also replace a "%5" that came in with a system or model name.
    return QStringLiteral("%1 %2 foundation (%3);\n%4MB (%5MB free); %6 CPU; %7 (%8-bit); %9")
        .arg(name, version, QString::number(library, 'f', 3), QString::number(physicalMB),
             QString::number(freeMB), QString::number(cpus > 0 ? cpus : 0), order,
             QString::number(static_cast<int>(sizeof(void *) * 8)), hostModelAndArch());
}

QString RENVIX_Base::processName()
{
    // A glibc global holding the part of argv[0] after its last slash, so it follows the name the
    // program was started under.
    return QString::fromLocal8Bit(program_invocation_short_name);
}

// The text contains line feeds, so log it with RENVIX_Log::debug(), which splits at them;
// logLevel() would escape them into one long line.
QString RENVIX_Base::startupInfo()
{
    return QString(80, QLatin1Char('^')) + QLatin1Char('\n') + processName() +
           QStringLiteral(" starting up\n") + systemVersionInfo();
}

QString RENVIX_Base::safeTempFile(int *descriptor)
{
    QString folder = qEnvironmentVariable("TMPDIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    const QString templatePath = QDir(folder).filePath(QStringLiteral("XXXXXXXXXXXXXXXX"));
    // mkstemp() writes the chosen name into this buffer in place, so the result is read from
    // buffer afterwards, while templatePath keeps its X characters for the error message.
    QByteArray buffer = QFile::encodeName(templatePath);
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        // Saved at once, because the string building and logging below may change errno.
        const int error = errno;
        RENVIX_Log::debug(
            QStringLiteral("ERROR: failed to create temporary file ") + templatePath +
            QStringLiteral(" (Error %1: %2)").arg(error).arg(PosixIo::errorText(error)));
        if (descriptor)
            *descriptor = -1;
        return QString();
    }
    // Without a descriptor argument nobody could close the file later, so it is closed here.
    // Deleting the file is left to the caller in both cases.
    if (descriptor)
        *descriptor = fd;
    else
        ::close(fd);
    return QFile::decodeName(buffer);
}
