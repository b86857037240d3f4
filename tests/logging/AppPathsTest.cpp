/*
 * Checks how a typed path and an XDG variable become folders, using the real home folder and the
 * real process environment. The XDG test changes a variable that the whole process shares, so it
 * saves the value first and puts it back at the end.
 */
#include "logging/AppPaths.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(AppPaths, ExpandTildeTakesOnlyALeadingTildeAsTheHomeFolder)
{
    const QString home = QDir::homePath();
    // A tilde counts only when it is the whole path or is followed by a slash, so ~guest is not
    // looked up as another user's home.
    const struct
    {
        const char *path;
        QString expanded;
    } cases[] = {
        {"~", home},
        {"~/", home + QStringLiteral("/")},
        {"~/Pictures/a.jpg", home + QStringLiteral("/Pictures/a.jpg")},
        {"~guest/a.jpg", QStringLiteral("~guest/a.jpg")},
        {"/srv/~/a.jpg", QStringLiteral("/srv/~/a.jpg")},
        {"relative/~", QStringLiteral("relative/~")},
        {"", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AppPaths::expandTilde(QString::fromUtf8(c.path)), c.expanded);
    }
}

TEST(AppPaths, XdgBaseFolderTakesOnlyAnAbsoluteValue)
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so whether
    // it was set is kept apart.
    const bool had = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const QString fallback = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache"));
    const struct
    {
        const char *value; // nullptr: unset
        QString folder;
    } cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {"relative/cache", fallback},
        {"/var/tmp//cache/", QStringLiteral("/var/tmp/cache")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Unset and set to empty are different states of the environment, and both must lead to
        // the fallback.
        if (c.value)
            qputenv("XDG_CACHE_HOME", c.value);
        else
            qunsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(AppPaths::xdgBaseFolder("XDG_CACHE_HOME", QStringLiteral(".cache")), c.folder);
    }
    if (had)
        qputenv("XDG_CACHE_HOME", saved);
    else
        qunsetenv("XDG_CACHE_HOME");
}

} // namespace
