/*
 * Runs AtomicFile's no-replace rename and its whole-file write on real temporary folders, both
 * with the default rename call and with one that fails, which forces the fallback. Each case
 * builds its own folder, installs the seam, acts, and then looks at the content, the error and
 * what is left in the folder. Process-wide state, meaning the seam, the file size limit and the
 * signal handler, is put back before the next case.
 */
#include "logging/AtomicFile.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file system without the no-replace rename, as some network and FUSE file systems are.
int noRenameAt2(int, const char *, int, const char *, unsigned int)
{
    // The signature matches renameat2; EINVAL is what the kernel reports when a file system does
    // not support the flag.
    errno = EINVAL;
    return -1;
}

// Holds the replacement rename call for one scope. The seam is static in AtomicFile, so the
// destructor clears it even when a test leaves early through an ASSERT.
struct RenameSeam
{
    explicit RenameSeam(AtomicFile::RenameAt2 seam) { AtomicFile::setRenameAt2ForTesting(seam); }
    ~RenameSeam() { AtomicFile::setRenameAt2ForTesting(nullptr); }
};

QStringList temporariesIn(const QString &folder)
{
    QStringList found;
    // Hidden lets dot files through, and System lets dangling links through, so a leftover of
    // either sort is not overlooked.
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
        if (AtomicFile::isTemporaryName(QFile::encodeName(name)))
            found << name;
    return found;
}

enum class Kind { File, Folder, Link };

// Makes an item that can be recognised later by its mark: the content of a file, the content of a
// file inside a folder, or the target of a link. An ASSERT in here returns from this helper only,
// so the calling test goes on.
void makeItem(const QString &path, Kind kind, const QByteArray &mark)
{
    switch (kind) {
    case Kind::File:
        ASSERT_TRUE(TestSupport::writeFile(path, mark));
        break;
    case Kind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_TRUE(TestSupport::writeFile(path + "/inside", mark));
        break;
    case Kind::Link:
        // The mark is used as a relative target that does not exist, so the link dangles and must
        // be moved as a link, not followed.
        ASSERT_EQ(::symlink(mark.constData(), QFile::encodeName(path).constData()), 0);
        break;
    }
}

QByteArray markOf(const QString &path)
{
    const QFileInfo info(path);
    // Links are tested first because isDir follows them. The target comes back as an absolute
    // path, so a link to old yields its last part, old.
    if (info.isSymLink())
        return QFile::encodeName(info.symLinkTarget()).split('/').last();
    if (info.isDir())
        return TestSupport::readFile(path + "/inside");
    return TestSupport::readFile(path);
}

TEST(AtomicFileTest, RenameNoReplaceNeverReplacesWithOrWithoutTheKernelsHelp)
{
    const struct
    {
        const char *name;
        Kind kind;
        bool fallback;
    } cases[] = {
        {"file", Kind::File, false},
        {"folder", Kind::Folder, false},
        {"symbolic link", Kind::Link, false},
        {"file, hard-link fallback", Kind::File, true},
        {"folder, reserved-folder fallback", Kind::Folder, true},
        {"symbolic link, hard-link fallback", Kind::Link, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Declared after the folder, so the seam is cleared before the folder is removed.
        const RenameSeam seam(c.fallback ? &noRenameAt2 : nullptr);
        const QString from = dir.filePath("from");
        const QString taken = dir.filePath("taken");
        const QString free = dir.filePath("free");
        makeItem(from, c.kind, "new");
        makeItem(taken, c.kind, "old");

        // Cleared so that an EEXIST left by an earlier call cannot pass the check. In the fallback
        // cases the seam sets EINVAL, and the caller must still see EEXIST.
        errno = 0;
        EXPECT_FALSE(
            AtomicFile::renameNoReplace(QFile::encodeName(from), QFile::encodeName(taken)));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(markOf(taken), "old");
        EXPECT_EQ(markOf(from), "new");

        // The same source now moves to a free name. Afterwards the folder may hold only free and
        // taken, so an extra hard link or a leftover reserved name fails the case.
        EXPECT_TRUE(AtomicFile::renameNoReplace(QFile::encodeName(from), QFile::encodeName(free)));
        EXPECT_EQ(markOf(free), "new");
        // exists follows links and is false for a dangling one, so isSymLink is needed to notice a
        // link that stayed behind.
        EXPECT_FALSE(QFileInfo(from).exists() || QFileInfo(from).isSymLink());
        // A folder over a folder also fails where the reservation cannot be made.
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"free", "taken"}));
    }
}

TEST(AtomicFileTest, AWriteIsWholeOrNothingAndLeavesNoTemporary)
{
    const struct
    {
        const char *name;
        AtomicFile::Existing existing;
        bool fallback;
        bool sizeLimit; // the disk "fills up" during the write
        bool written;
        QByteArray after; // the target's content afterwards
    } cases[] = {
        {"keep: an existing file stays", AtomicFile::Existing::Keep, false, false, false, "old"},
        {"keep, fallback: an existing file stays", AtomicFile::Existing::Keep, true, false, false,
         "old"},
        {"replace: the new file in one step", AtomicFile::Existing::Replace, false, false, true,
         "new"},
        {"replace, fallback: the seam is not in the way", AtomicFile::Existing::Replace, true,
         false, true, "new"},
        {"replace, disk full: the old file stays", AtomicFile::Existing::Replace, false, true,
         false, "old"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const RenameSeam seam(c.fallback ? &noRenameAt2 : nullptr);
        const QString target = dir.filePath("target.plist");
        ASSERT_TRUE(TestSupport::writeFile(target, "old"));
        // 64 KiB is well over the 4096 byte limit set below, so the write breaks off partway.
        const QByteArray bytes = c.sizeLimit ? QByteArray(64 * 1024, 'n') : QByteArray("new");

        struct rlimit saved
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which by default ends the process; when it is
        // ignored, the write fails with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.sizeLimit) {
            // Only the soft limit is lowered. The hard limit stays as it was, so the process may
            // raise the soft one again afterwards.
            struct rlimit tight = saved;
            tight.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        }
        QString error;
        const bool written = AtomicFile::writeFile(target, bytes, 0640, c.existing, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(written, c.written) << error.toStdString();
        // The error text is set exactly when the write fails, so callers can rely on either sign.
        EXPECT_EQ(written, error.isEmpty()) << error.toStdString();
        EXPECT_EQ(TestSupport::readFile(target), c.after);
        EXPECT_EQ(temporariesIn(dir.path()), QStringList());
        if (written) {
            struct stat st
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
            // The mask drops the file type bits and keeps the permission and special bits, which
            // must equal the mode passed to writeFile.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
}

} // namespace
