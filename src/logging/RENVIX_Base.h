#pragma once

#include <QString>
#include <QVariantMap>

// Descriptions of the machine and the process for diagnostic banners, and safe temporary files.
// Class operations only; RENVIX_Log derives from it and offers the same operations.
class RENVIX_Base
{
public:
    RENVIX_Base() = delete;

    // Kinds of standard folder, mapped onto the XDG base and user directories.
    enum SearchPathDirectory {
        ApplicationSupportDirectory, // XDG_DATA_HOME / XDG_DATA_DIRS
        CachesDirectory,             // XDG_CACHE_HOME / /var/cache
        PreferencesDirectory,        // XDG_CONFIG_HOME / XDG_CONFIG_DIRS
        DocumentDirectory,           // XDG user dirs, user domain only
        DesktopDirectory,
        DownloadsDirectory,
        MoviesDirectory,
        MusicDirectory,
        PicturesDirectory,
        TrashDirectory, // $XDG_DATA_HOME/Trash
    };
    // Domains, combinable; 0 means all of them.
    enum SearchPathDomainMask : unsigned {
        UserDomainMask = 1,
        LocalDomainMask = 2,   // /usr/local
        NetworkDomainMask = 4, // none on this system
        SystemDomainMask = 8,  // /usr, /etc, /var
        AllDomainsMask = 0x0ffff,
    };

    // The first folder the standard search gives for the kind in the domains (user first), or a
    // null QString. A path inside the home folder is given with a leading "~", unexpanded.
    // Nothing in the station calls it today; kept as one of RENVIX_Base's published class
    // operations.
    static QString firstFoundDirectoryType(SearchPathDirectory kind, unsigned domainMask);

    // "freePages" (quint32), "freeBytes" and "freeMB" (quint64) from /proc/meminfo and the page
    // size; an empty map when the statistics cannot be read.
    static QVariantMap vmStats();
    // The same from the text of a /proc/meminfo and a page size (0: 4,096 bytes).
    static QVariantMap vmStatsFromMeminfo(const QByteArray &meminfo, qint64 pageSize);

    // "<model> (<architecture>)", e.g. "OptiPlex 7090 (x86_64)".
    static QString hostModelAndArch();

    // "<system> <version> foundation (<Qt version>);\n<n>MB (<n>MB free); <n> CPU; <byte order>
    // (<n>-bit); <hostModelAndArch>".
    static QString systemVersionInfo();

    // A line of 80 "^", then "<process name> starting up", then systemVersionInfo().
    static QString startupInfo();

    // Creates a new empty file $TMPDIR/XXXXXXXXXXXXXXXX (mkstemp; /tmp without TMPDIR) and gives
    // its path. With descriptor the open descriptor is handed to the caller (who closes it), else
    // the file is closed. On failure a null QString, a debug line, and -1 in *descriptor.
    // Nothing in the station calls it today; kept as one of RENVIX_Base's published class
    // operations.
    static QString safeTempFile(int *descriptor);

    // The process name (the executable's file name).
    static QString processName();
};
