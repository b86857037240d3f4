// Shared main of every test executable. Before anything reads the environment it points HOME and
// every XDG folder at a fresh temporary folder, so no test can touch the real home, settings,
// Trash or logs; widget tests run on the offscreen platform unless a display is asked for.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void isolate(const QString &root)
{
    const auto set = [](const char *name, const QString &value) {
        QDir().mkpath(value);
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    };
    set("HOME", root + QStringLiteral("/home"));
    set("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    set("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    set("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    set("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    const QString runtime = root + QStringLiteral("/runtime");
    set("XDG_RUNTIME_DIR", runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(root + QStringLiteral("/home/Documents"));
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // A test run that is itself a service (a CI runner under systemd) must not make the station
    // under test supervised or its lines journal lines; the tests that want them set them.
    for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
        ::unsetenv(name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quil-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    isolate(root.path());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quil-RizudEzivi"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
