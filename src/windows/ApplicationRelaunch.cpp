// Starting applications through the relaunch tool, and restarting the station.

#include "windows/ApplicationRelaunch.h"

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "plist/PropertyList.h"
#include "settings/SettingsStore.h"
#include "util/ServiceManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>

namespace ApplicationRelaunch {

namespace {

// Used for log lines alone. A null sender gives "(none)"; otherwise the pointer is dereferenced,
// so the object must still be alive. A button named "restart" reads "QPushButton restart".
QString describeSender(const QObject *sender)
{
    if (!sender)
        return QStringLiteral("(none)");
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(sender->metaObject()->className()),
                                       sender->objectName());
}

// An integer entry of the dictionary, or empty when it is absent or of another type.
std::optional<qint64> integerValue(const QVariantMap &map, const QString &key)
{
    // An absent key yields an invalid variant, so absence and a wrong type end in the same test
    // below.
    const QVariant v = map.value(key);
    if (PropertyList::kindOf(v) != PropertyList::Kind::Integer)
        return std::nullopt;
    return v.toLongLong();
}

// Directories often carry the execute bit too, hence the test for a regular file as well.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// Starts from a restart of this very application (own path, own process) and lets info override
// parts of it. The own path and process come in as arguments, so the result depends on nothing but
// the input.
std::optional<Request> requestFor(const QVariant &info, const QString &ownPath, qint64 ownProcess)
{
    Request request;
    request.applicationPath = ownPath;
    request.processNumber = ownProcess;

    if (info.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = info.toMap();
        request.sender = map.value(sPrefKeySender).value<QObject *>();
        if (const auto flags = integerValue(map, sPrefKeyLSLaunchFlags))
            request.flags = static_cast<qint32>(*flags);
        const QVariant path = map.value(sPrefKeyPathOfAppToLaunch);
        // A dictionary has to name its application. Falling back to the own path set above would
        // turn a caller's mistake into a restart of the station.
        if (path.typeId() != QMetaType::QString || path.toString().isEmpty()) {
            diagWarning(
                QStringLiteral("No key = [%1] not specified..").arg(sPrefKeyPathOfAppToLaunch));
            return std::nullopt;
        }
        request.applicationPath = path.toString();
        // As the parameters are defined, the key's presence alone keeps the station running.
        if (map.contains(sPrefKeyTerminateSelf))
            request.terminate = false;
    } else if (auto *object = info.value<QObject *>();
               qobject_cast<QAbstractButton *>(object) || qobject_cast<QAction *>(object)) {
        // Anything else, such as an empty variant or another kind of object, still yields the
        // restart request, just without a sender recorded here.
        request.sender = object;
    }

    // A station that keeps running must not be handed over as the process to wait for, so its
    // number gives way to 0.
    if (!request.terminate)
        request.processNumber = 0;
    return request;
}

// The tool receives these by position, so the order is a contract with it. Each entry is passed as
// one argument, and a path with spaces needs no quoting.
QStringList toolArguments(const Request &request)
{
    return {request.applicationPath, QString::number(request.processNumber),
            QString::number(request.flags)};
}

QString toolPath()
{
    return AppPaths::libexecDir() + QStringLiteral("/relaunch");
}

// True means that the tool was started or the restart exit was queued, not that the new
// application is up. The process ends only after this has returned to the event loop.
bool relaunch(const QVariant &info)
{
    diag(QStringLiteral("Inside NSApplication(Relaunch) => relaunch:"));
    const std::optional<Request> request = requestFor(info, QCoreApplication::applicationFilePath(),
                                                      QCoreApplication::applicationPid());
    if (!request)
        return false;

    // Under a service manager the station's own restart is the manager's: a station started
    // beside it would be one the manager does not know (and ends with the old one's group).
    if (request->terminate && ServiceManager::supervised() &&
        QFileInfo(request->applicationPath) == QFileInfo(QCoreApplication::applicationFilePath())) {
        SettingsStore::standard().synchronize();
        diag(QStringLiteral("relaunch: the service manager starts the station again (exit status "
                            "%1) for [%2]")
                 .arg(ServiceManager::kRestartExitStatus)
                 .arg(describeSender(request->sender)));
        // Queued so that the caller still gets its return value and finishes its event before the
        // loop ends with this status.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] { QCoreApplication::exit(ServiceManager::kRestartExitStatus); },
            Qt::QueuedConnection);
        return true;
    }

    const QString tool = toolPath();
    if (!isExecutableFile(tool)) {
        diagError(QStringLiteral("relaunch: the relaunch tool [%1] is missing; nothing is launched")
                      .arg(tool));
        return false;
    }
    const QStringList arguments = toolArguments(*request);
    // Saved before the tool starts, so that a restarted station finds every change.
    if (request->terminate)
        SettingsStore::standard().synchronize();
    // Detached, because the tool has to outlive this process. A failed start returns before the
    // quit below is queued, so the station stays up when nothing would bring it back.
    if (!QProcess::startDetached(tool, arguments)) {
        diagError(
            QStringLiteral("relaunch: the relaunch tool [%1] could not be started; nothing is "
                           "launched")
                .arg(tool));
        return false;
    }
    // The separator closes and reopens the brackets, giving for example [/opt/app] [4321] [0].
    diag(QStringLiteral("relaunch: started [%1] with [%2]")
             .arg(tool, arguments.join(QStringLiteral("] ["))));

    if (request->terminate) {
        diag(QStringLiteral("relaunch: terminating for [%1]").arg(describeSender(request->sender)));
        // The tool waits for this process to end; quitting from the event loop lets the caller's
        // event finish first.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    return true;
}

// The result suits both ways of launching: requestFor() reads the sPrefKey entries,
// launchApplication() the sApplication ones, so path and flags appear twice and must stay equal.
std::optional<QVariantMap> companionLaunchParameters(const QString &name, const QString &folder,
                                                     QObject *sender)
{
    if (name.isEmpty())
        return std::nullopt;
    // The name has to be a single entry directly inside folder. "sub/x" and "../x" are refused,
    // and so is "a..b", since two dots match anywhere.
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")) ||
        name == QLatin1String(".")) {
        diagWarning(
            QStringLiteral("launchChildProcess1: [%1] is not the name of an application beside "
                           "the station; nothing is launched")
                .arg(name));
        return std::nullopt;
    }
    const QString path = folder + QLatin1Char('/') + name;
    return QVariantMap{
        {sPrefKeyPathOfAppToLaunch, path},
        {sApplicationPath, path},
        {sPrefKeySender, QVariant::fromValue(sender)},
        {sPrefKeyLSLaunchFlags, kCompanionLaunchFlags},
        {sApplicationLaunchFlags, kCompanionLaunchFlags},
        {sPrefKeyTerminateSelf, false},
    };
}

// Starts the program directly, without the relaunch tool, and returns the description extended by
// the new process number, or nothing on failure.
std::optional<QVariantMap> launchApplication(const QVariantMap &description)
{
    const QString path = description.value(sApplicationPath).toString();
    if (!isExecutableFile(path)) {
        // A path that exists but is a directory or lacks the execute bit reports EACCES; a path
        // that does not exist, or an empty one, reports ENOENT.
        diagError(QStringLiteral("launchChildProcess: [%1] is not an application: error %2")
                      .arg(path)
                      .arg(QFileInfo::exists(path) ? EACCES : ENOENT));
        return std::nullopt;
    }

    QProcess process;
    process.setProgram(path);
    process.setArguments(description.value(sApplicationArgv).toStringList());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Entries given by the caller replace inherited variables of the same name.
    const QVariantMap extra = description.value(sApplicationEnvironment).toMap();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value().toString());
    const qint64 flags =
        integerValue(description, sApplicationLaunchFlags).value_or(kLaunchDefaults);
    // Inserted after the caller's entries, so the flags from the description win over a variable
    // of that name among them.
    environment.insert(QString::fromLatin1(kLaunchFlagsVariable),
                       QString::number(static_cast<qint32>(flags)));
    process.setProcessEnvironment(environment);
    if (description.contains(sApplicationInitialAppleEvent))
        diagWarning(
            QStringLiteral("launchChildProcess: an initial event has no meaning here and is "
                           "not delivered"));

    qint64 pid = 0;
    // The member overload is needed here, as the static one would not apply the environment set
    // above. The child keeps running when the local QProcess is destroyed.
    if (!process.startDetached(&pid) || pid <= 0) {
        diagError(QStringLiteral("launchChildProcess: [%1] could not be started: error %2")
                      .arg(path)
                      .arg(static_cast<int>(process.error())));
        return std::nullopt;
    }
    QVariantMap launched = description;
    // The process number is split into two 32-bit halves: 4321 gives high 0 and low 4321. A reader
    // rebuilds it as high * 2^32 + low.
    launched.insert(sApplicationProcessSerialNumberHigh,
                    static_cast<quint32>(static_cast<quint64>(pid) >> 32));
    launched.insert(sApplicationProcessSerialNumberLow,
                    static_cast<quint32>(static_cast<quint64>(pid) & 0xffffffffu));
    diag(QStringLiteral("launchChildProcess: started [%1] as process %2").arg(path).arg(pid));
    return launched;
}

} // namespace ApplicationRelaunch
