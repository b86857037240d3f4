#pragma once

#include <QString>

// Where the station's files live. The build tree has the layout of an install prefix
// (bin/, libexec/quil-rizudezivi/, share/quil-rizudezivi/), so every path here is found from the
// running executable and works both from the build tree and from an installed prefix.
namespace AppPaths {

// "Quil-RizudEzivi".
QString applicationName();
// "quil-rizudezivi": the executable and the folder name under libexec/, share/ and the config home.
QString executableName();

// Folder of the running executable (sibling applications are sibling executables).
QString executableDir();
// <prefix>/share/quil-rizudezivi: FactoryDefault.plist and the other resources.
QString resourcesDir();
// Path of a resource file, or empty when it does not exist.
QString resourcePath(const QString &fileName);
// <prefix>/libexec/quil-rizudezivi: the application's own executables and scripts.
QString libexecDir();

// $XDG_CONFIG_HOME/quil-rizudezivi/Quil-RizudEzivi.plist
QString settingsFilePath();
// $XDG_STATE_HOME/Quil/Logs
QString logFolder();
// $XDG_STATE_HOME/quil-rizudezivi: the station's own state (the entry journal, the packages
// waiting to be written).
QString stateFolder();
// The XDG documents folder.
QString documentsFolder();
// $XDG_DATA_HOME (default ~/.local/share).
QString dataHome();

// The uploader companion's own files, apart from the station's: its settings
// ($XDG_CONFIG_HOME/quil-durizoruvodu/Quil-DuriZoruvodu.plist), its state (the ledger of its
// attempts, in $XDG_STATE_HOME/quil-durizoruvodu) and its default source folder
// ($XDG_DATA_HOME/quil-durizoruvodu/ForWebUpload).
QString uploaderSettingsFilePath();
QString uploaderStateFolder();
QString uploaderDefaultSourceFolder();

// An XDG base folder: the variable's value when it is an absolute path, else the fallback under
// the home folder (".config", ".local/state"...), cleaned either way.
QString xdgBaseFolder(const char *variable, const QString &fallbackUnderHome);

// The path with a leading "~" or "~/" taken as the home folder; "~name" and every other path
// stay as they are.
QString expandTilde(const QString &path);

// Test seam: overrides the prefix that executableDir() and the folders below it derive from.
// An empty path restores the default.
void setPrefixForTesting(const QString &prefix);

} // namespace AppPaths
