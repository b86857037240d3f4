#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>

namespace FuzzSupport {

namespace {

QByteArray gScratch;

} // namespace

void initialize(int *argc, char ***argv)
{
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray templ = base + "/quil-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    gScratch = templ;
    const auto set = [](const char *name, const QByteArray &path) {
        QDir().mkpath(QFile::decodeName(path));
        ::setenv(name, path.constData(), 1);
    };
    set("HOME", gScratch + "/home");
    set("XDG_CONFIG_HOME", gScratch + "/home/.config");
    set("XDG_DATA_HOME", gScratch + "/home/.local/share");
    set("XDG_STATE_HOME", gScratch + "/home/.local/state");
    set("XDG_CACHE_HOME", gScratch + "/home/.cache");
    set("XDG_RUNTIME_DIR", gScratch + "/runtime");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // Removed at the end of the run (a crash leaves it, beside the input that caused it).
    std::atexit([] {
        ::nftw(
            gScratch.constData(),
            [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
    });
    // Lives for the whole run (libFuzzer ends the process with exit()), so it is never deleted.
    new QCoreApplication(*argc, *argv);
}

QByteArray scratchFolder()
{
    return gScratch;
}

void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace FuzzSupport
