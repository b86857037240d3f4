// quil-testfs: a FUSE file system for the tests that shows a folder (the backing folder) the way
// a FAT stick through FUSE or sshfs without its hard-link extension show theirs: no hard links
// (ENOSYS), no rename with flags such as RENAME_NOREPLACE (EINVAL), no symbolic links (EPERM)
// and no permission changes (ENOSYS unless --chmod-error names another error, or "none" for
// permissions that work, as on sshfs). Everything else is passed through. Two mounts of one
// backing folder behave like two machines sharing it: each mount's locks are its own.
//
//   quil-testfs [--chmod-error=ENOSYS|EPERM|ENOTSUP|none] [--stall-renames-while=FILE]
//               BACKING MOUNTPOINT [FUSE OPTIONS]
//
// --stall-renames-while holds every plain rename while FILE exists, then fails it with EIO: a
// test can kill a writer in the middle of putting a file in place.
//
// It runs in the foreground until SIGTERM (or the end of the process that started it) and
// unmounts itself then.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string gBacking;
int gChmodError = ENOSYS;
std::string gStallWhile;

std::string real(const char *path)
{
    return gBacking + path;
}

int result(int value)
{
    return value < 0 ? -errno : 0;
}

void *onInit(fuse_conn_info *, fuse_config *config)
{
    config->use_ino = 1;
    // An unlinked open file goes at once instead of living on as a ".fuse_hidden" file.
    config->hard_remove = 1;
    // Every look-up asks the backing folder, so what one mount did shows in the other at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int onGetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    if (fi)
        return result(::fstat(static_cast<int>(fi->fh), st));
    return result(::lstat(real(path).c_str(), st));
}

int onAccess(const char *path, int mask)
{
    return result(::access(real(path).c_str(), mask));
}

int onReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    DIR *dir = ::opendir(real(path).c_str());
    if (!dir)
        return -errno;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st
        {
        };
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags{}) != 0)
            break;
    }
    ::closedir(dir);
    return 0;
}

int onMkdir(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int onRmdir(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

int onUnlink(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int onRename(const char *from, const char *to, unsigned int flags)
{
    if (flags != 0)
        return -EINVAL;
    if (!gStallWhile.empty() && ::access(gStallWhile.c_str(), F_OK) == 0) {
        while (::access(gStallWhile.c_str(), F_OK) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -EIO;
    }
    return result(::rename(real(from).c_str(), real(to).c_str()));
}

int onLink(const char *, const char *)
{
    return -ENOSYS;
}

int onSymlink(const char *, const char *)
{
    return -EPERM;
}

int onChmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    if (gChmodError != 0)
        return -gChmodError;
    if (fi)
        return result(::fchmod(static_cast<int>(fi->fh), mode));
    return result(::chmod(real(path).c_str(), mode));
}

int onChown(const char *, uid_t, gid_t, fuse_file_info *)
{
    return -ENOSYS;
}

int onTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (fi)
        return result(::ftruncate(static_cast<int>(fi->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

int onUtimens(const char *path, const struct timespec times[2], fuse_file_info *fi)
{
    if (fi)
        return result(::futimens(static_cast<int>(fi->fh), times));
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int onCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    const int fd = ::open(real(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int onOpen(const char *path, fuse_file_info *fi)
{
    const int fd = ::open(real(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int onRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int onWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int onStatfs(const char *path, struct statvfs *st)
{
    return result(::statvfs(real(path).c_str(), st));
}

int onRelease(const char *, fuse_file_info *fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int onFsync(const char *, int dataOnly, fuse_file_info *fi)
{
    const int fd = static_cast<int>(fi->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

// The error --chmod-error names; 0 for "none" (permissions work), -1 for anything else.
int errorNamed(const std::string &name)
{
    if (name == "none")
        return 0;
    if (name == "ENOSYS")
        return ENOSYS;
    if (name == "EPERM")
        return EPERM;
    if (name == "ENOTSUP")
        return ENOTSUP;
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Gone with the test that started it, mount and all.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    std::vector<char *> fuseArguments{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--chmod-error=", 0) == 0) {
            gChmodError = errorNamed(argument.substr(std::strlen("--chmod-error=")));
            if (gChmodError < 0) {
                std::fprintf(stderr, "quil-testfs: unknown error %s\n", argv[i]);
                return 2;
            }
        } else if (argument.rfind("--stall-renames-while=", 0) == 0) {
            gStallWhile = argument.substr(std::strlen("--stall-renames-while="));
        } else if (gBacking.empty() && argument[0] != '-') {
            char *resolved = ::realpath(argv[i], nullptr);
            if (!resolved) {
                std::fprintf(stderr, "quil-testfs: %s: %s\n", argv[i], std::strerror(errno));
                return 2;
            }
            gBacking = resolved;
            std::free(resolved);
        } else {
            fuseArguments.push_back(argv[i]);
        }
    }
    if (gBacking.empty()) {
        std::fprintf(stderr, "usage: quil-testfs [--chmod-error=ENOSYS|EPERM|ENOTSUP|none] "
                             "[--stall-renames-while=FILE] BACKING MOUNTPOINT [FUSE OPTIONS]\n");
        return 2;
    }
    char foreground[] = "-f";
    fuseArguments.push_back(foreground);

    fuse_operations operations{};
    operations.init = onInit;
    operations.getattr = onGetattr;
    operations.access = onAccess;
    operations.readdir = onReaddir;
    operations.mkdir = onMkdir;
    operations.rmdir = onRmdir;
    operations.unlink = onUnlink;
    operations.rename = onRename;
    operations.link = onLink;
    operations.symlink = onSymlink;
    operations.chmod = onChmod;
    operations.chown = onChown;
    operations.truncate = onTruncate;
    operations.utimens = onUtimens;
    operations.create = onCreate;
    operations.open = onOpen;
    operations.read = onRead;
    operations.write = onWrite;
    operations.statfs = onStatfs;
    operations.release = onRelease;
    operations.fsync = onFsync;
    return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations,
                     nullptr);
}
