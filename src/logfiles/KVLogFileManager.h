#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Where the station's log files live and what they are called, redirecting standard error into
// the day's log file, and pruning old log files. Class operations only; the open log stream, the
// application name and the time-stamp formatter are the shared logging state (LogState).
class KVLogFileManager
{
public:
    // Nothing depends on an instance; this only gives a new, empty one.
    // Nothing in the station calls it today; kept as the log-file manager's published instance
    // getter.
    static KVLogFileManager defaultManager() { return KVLogFileManager(); }

    // Base name of log files when the application gives no name.
    static inline const QString gDefaultLogBaseName = QStringLiteral("QuilLogFile");
    // Extension of log files.
    static inline const QString gLogExtension = QStringLiteral("log");
    // The log folder, $XDG_STATE_HOME/Quil/Logs; the default folder of the pruning.
    static QString gLogPath();

    // The running executable's name (else the application's name, else gDefaultLogBaseName)
    // without its extension; empty when there is no application object. Stored as the shared
    // application name.
    static QString getApplicationName();
    // The application's version; kept as the copyright version of the log header.
    static QString getCopyrightInfo();
    // "<model> (<architecture>)".
    static QString hostModelAndArch();
    // The shared formatter applied to now, e.g. "[2012/10/05 14:03:11.123 +1000]".
    static QString logDateString();
    // "D <stamp> <message>" as one line into the open log stream; nothing without one.
    static void debug(const QString &message);

    // Points standard error at the day's log file, <log folder>/<name>_<station day>.log
    // (appending, created when missing), and writes the header. Standard error is left as it was
    // when the file cannot be opened. Always true.
    // Nothing in the station calls it today; kept as one of the log-file manager's published class
    // operations.
    static bool setupLogFile();

    // Prunes the log folder. Options, all optional: "sourcePath" (text, leading ~ expanded;
    // default gLogPath()), "baseName" (text; default the application name), "beforeDate" (date;
    // default three days ago), "deleteSubDirectory" (bool; whole tree instead of the direct
    // entries), "deleteImmediately" (bool; remove instead of moving to the Trash). A value of the
    // wrong type counts as absent.
    static void deleteOldLogsWithOptions(const QVariantMap &options);
    // Removes (or trashes) the file at path when its name begins with baseName (ignoring case)
    // and its age date is earlier than date. Folders are always kept.
    static void deleteItem(const QString &path, const QDateTime &date, const QString &baseName,
                           bool immediately);

    // The dates an item's age is judged by.
    struct ItemDates
    {
        QDateTime creationDate; // invalid: the file system records none
        QDateTime modificationDate;
    };
    // The creation date, unless it is missing or one of the zero dates 1904-01-01 and
    // 1970-01-01 00:00:00 UTC that some file systems report for "unknown": then the
    // modification date, so that logs on such file systems are still pruned.
    static QDateTime ageDate(const ItemDates &dates);

    // Test seams.
    // Reads an item's dates (following a symbolic link); nullopt when it has no attributes.
    using ItemDatesReader = std::function<std::optional<ItemDates>(const QString &path)>;
    // Replaces the reader (an empty function restores statx); returns the previous one.
    static ItemDatesReader setItemDatesReaderForTesting(ItemDatesReader reader);
    // The file the system version is read from (an empty path restores /etc/os-release).
    static void setOsReleasePathForTesting(const QString &path);

private:
    KVLogFileManager() = default;
};

// True when the item's age date is strictly earlier than date; false (with a diagnostic line)
// when the item has no attributes.
bool itemIsEarlierThan(const QString &path, const QDateTime &date);
