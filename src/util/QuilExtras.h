#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <compare>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

#include <sys/types.h>

// Keys of the folder-parameter dictionary: each value is the settings key text of one member of a
// folder triple (path, valid flag, alias record).
inline const QString sPrefFolderNameKey = QStringLiteral("prefFolderNameKey");
inline const QString sPrefFolderNameIsValidKey = QStringLiteral("prefFolderNameIsValidKey");
inline const QString sPrefFolderAliasDataKey = QStringLiteral("prefFolderAliasDataKey");

// Keys of the open-panel parameter dictionary (the folder-parameter keys above plus these).
inline const QString sPanelMessageKey = QStringLiteral("panelMessageKey");
inline const QString sPanelPromptKey = QStringLiteral("panelPromptKey");
inline const QString sPanelDelegateKey = QStringLiteral("panelDelegateKey");
inline const QString sPanelSenderKey = QStringLiteral("panelSenderKey");
inline const QString sPanelDidEndSelKey = QStringLiteral("panelDidEndSelKey");

// Keys of the script parameter dictionary of launchScriptWithParameters().
inline const QString sScriptNameKey = QStringLiteral("scriptName");
inline const QString sScriptParamsKey = QStringLiteral("scriptParams");
inline const QString sScriptDelegateKey = QStringLiteral("delegate");

// Folders, permissions, the station day, the Trash, revealing a folder, and running the station's
// scripts. Stateless free functions, safe to call from any thread.
namespace QuilExtras {

// The system beep of revealItemInFinder(): the station sets the platform beep at start, tests a
// counter; empty (as in the tools) is silent.
using BeepFunction = std::function<void()>;
void setBeepFunction(BeepFunction beep);

// ---- Folders and permissions -------------------------------------------------------------------

// True when the folder exists afterwards. An existing folder gets mode 0777; otherwise the folder
// and every missing parent are created, each with mode 0777 (whatever the umask). On failure the
// reason, with the call that failed and its error, goes to *error when given.
bool createDirectoryIfMissing(const QString &path, QString *error = nullptr);

// Replaces the nine permission bits of the item's mode with those of bits; the file type and the
// set-user-id, set-group-id and sticky bits are kept.
bool setPermission(const QString &path, mode_t bits);
bool setPermissionInC(const char *path, mode_t bits);

// ---- The station day ---------------------------------------------------------------------------

// "yyyy-MM-dd" of the local time hours:minutes before now(); a null QString when none can be made.
QString computeCurrentDaysFolderString2(qint16 hours, qint16 minutes);
// The station day, which runs from 03:00 to 03:00 local time.
QString getTodaysDateAsString();

// ---- Trash, reveal, names ----------------------------------------------------------------------

// Moves the item to the user's Trash (the freedesktop.org Trash layout: the home trash, or the
// trash of the item's own file system; never a copy). True when the item was moved; failures are
// diagnostic lines.
bool moveFileToUserTrash(const QString &path);

// Shows the folder in the desktop's file browser (libexec script "revealInFinder.sh"); beeps when
// the path names no existing folder.
void revealItemInFinder(const QString &path);

// The path itself when nothing is there, else the first free "<path without extension> <n>.<ext>".
// A path for which alsoTaken (when given) answers true counts as taken too, as one a caller was
// just refused.
QString createSafeFilePathFromBase(const QString &path,
                                   const std::function<bool(const QString &)> &alsoTaken = {});
// "<path without extension> <n>.<ext>": the n-th name createSafeFilePathFromBase() tries.
QString numberedFilePath(const QString &path, int n);

// <folder of the station's executable>/<name>/<station day>.
// Nothing in the station calls it today; kept as one of QuilExtras' published folder operations.
QString getWorkingDirectoryPath(const QString &name);

// Orderings of two dictionaries by their "lastModDate" dates (a missing date sorts as the oldest).
// Nothing in the station calls it today; kept as QuilExtras' published orderings (all three).
std::weak_ordering mySortByDateAscending(const QVariantMap &a, const QVariantMap &b);
std::weak_ordering mySortByDate(const QVariantMap &a, const QVariantMap &b);
std::weak_ordering mySortByDateDescending(const QVariantMap &a, const QVariantMap &b);

// ---- Script runner -----------------------------------------------------------------------------
// Each call runs the program as a child process with an argument vector (never a shell command
// line), blocks until it ends, and reads its standard output meanwhile; standard input and
// standard error are the station's. No argument list (std::nullopt) means no arguments.

// The output as text; "Task failed." when the program ended with a non-zero status or a signal;
// std::nullopt when there is no path, the program cannot be started, or the output is not UTF-8.
std::optional<QString> runThisShellScript(const QString &path,
                                          const std::optional<QStringList> &arguments);

// As runThisShellScript(), but the output is given also when the program ended with a non-zero
// status.
std::optional<QString> runShellScript2(const QString &path,
                                       const std::optional<QStringList> &arguments);

// Runs the script of that file name from the libexec folder; the output is dropped.
void runShellScript(const QString &name, const std::optional<QStringList> &arguments);

// The receiver of a script's answer, as the script parameter dictionary carries it under
// "delegate".
using ScriptResponder = std::function<void(const QString &response)>;

// The responder that hands the answer to delegate's processResponseFromScript() (any member that
// takes a QString); it does nothing once the delegate is gone. A delegate without such a member
// does not compile.
template<class Delegate>
requires std::derived_from<Delegate, QObject> &&
    requires(Delegate &delegate, const QString &response)
{
    delegate.processResponseFromScript(response);
}
ScriptResponder scriptResponder(Delegate *delegate)
{
    return [guard = QPointer<Delegate>(delegate)](const QString &response) {
        if (guard)
            guard->processResponseFromScript(response);
    };
}

// Runs the libexec script named under "scriptName" with /bin/sh, the script path first and then
// "scriptParams" (a text, or a list of texts). The result (text, "Task failed." or a null QString)
// goes to the ScriptResponder under "delegate" (QVariant::fromValue of scriptResponder()). Bad
// parameters end as a diagnostic line.
void launchScriptWithParameters(const QVariant &parameters);

} // namespace QuilExtras

Q_DECLARE_METATYPE(QuilExtras::ScriptResponder)
