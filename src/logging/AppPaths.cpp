/*
 * Composes paths from two roots: the install prefix, derived from the running executable, and the
 * XDG base folders, taken from the environment with a fallback under the home folder. Nothing is
 * cached, so a changed variable or test prefix shows in the next call. No folder is created here;
 * callers must do that before they write.
 */
#include "logging/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString &prefixOverride()
{
    static QString prefix;
    return prefix;
}

QString selfExecutableDir()
{
    // /proc/self/exe works before a QCoreApplication exists (tools, early start-up).
    char buffer[4096];
    // readlink() adds no terminating zero, so the returned length marks the end of the text. Zero
    // or an error moves on to Qt's answer, then to the working folder.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return QFileInfo(QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n))).absolutePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString prefixDir()
{
    if (!prefixOverride().isEmpty())
        return prefixOverride();
    // The executable sits in bin/, one level below the prefix: "/opt/q/bin/.." is cleaned to
    // "/opt/q".
    return QDir::cleanPath(selfExecutableDir() + QStringLiteral("/.."));
}

} // namespace

namespace AppPaths {

QString applicationName()
{
    return QStringLiteral("Quil-RizudEzivi");
}

QString executableName()
{
    return QStringLiteral("quil-rizudezivi");
}

QString executableDir()
{
    if (!prefixOverride().isEmpty())
        return prefixOverride() + QStringLiteral("/bin");
    return selfExecutableDir();
}

QString resourcesDir()
{
    return prefixDir() + QStringLiteral("/share/") + executableName();
}

QString resourcePath(const QString &fileName)
{
    // A name with a slash could lead out of the resource folder, as "../x" does, so it gets the
    // same empty answer as a missing file.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return {};
    const QString path = resourcesDir() + QLatin1Char('/') + fileName;
    return QFileInfo::exists(path) ? path : QString();
}

QString libexecDir()
{
    return prefixDir() + QStringLiteral("/libexec/") + executableName();
}

QString settingsFilePath()
{
    return xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/') +
           executableName() + QLatin1Char('/') + applicationName() + QStringLiteral(".plist");
}

QString logFolder()
{
    return xdgBaseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) +
           QStringLiteral("/Quil/Logs");
}

QString stateFolder()
{
    return xdgBaseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) + QLatin1Char('/') +
           executableName();
}

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : documents;
}

QString dataHome()
{
    return xdgBaseFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString uploaderSettingsFilePath()
{
    return xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
           QStringLiteral("/quil-durizoruvodu/Quil-DuriZoruvodu.plist");
}

QString uploaderStateFolder()
{
    return xdgBaseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) +
           QStringLiteral("/quil-durizoruvodu");
}

QString uploaderDefaultSourceFolder()
{
    return dataHome() + QStringLiteral("/quil-durizoruvodu/ForWebUpload");
}

QString xdgBaseFolder(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value is ignored as if unset: "conf" in XDG_CONFIG_HOME still gives the ".config"
    // folder under home. Cleaning drops a trailing slash, so callers can append "/" and a name
    // without doubling it.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops the tilde but keeps the slash, so "~/Logs" becomes the home folder plus
    // "/Logs".
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

void setPrefixForTesting(const QString &prefix)
{
    prefixOverride() = prefix;
}

} // namespace AppPaths
