/*
 * Notes which file or folder a path leads to by device, inode, type and birth time, turns that
 * record into bytes and back, and later finds the item again. fromPath() reads the identity and
 * climbs to the top of the item's file system, while encode() and decode() must agree field by
 * field. resolveAliasRecord() tests the old path first, then lets searchByIdentity() walk one
 * ancestor after another. A single Searcher serves that whole climb, so its entry count, clock and
 * list of searched roots carry over from one root to the next.
 */
#include "folders/AliasRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <deque>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'Q', 'A', 'L', 'S'};
constexpr quint16 kFlagFolder = 0x1;
constexpr quint16 kFlagBirthTime = 0x2;
// decode() refuses a flag outside this mask: 0x5 leaves 0x4 after masking with ~0x3 and fails. A
// new flag has to be added here as well.
constexpr quint16 kKnownFlags = kFlagFolder | kFlagBirthTime;

// What statx tells about one item. The two birth fields mean something only while hasBirthTime is
// set.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool isFolder = false;
    bool hasBirthTime = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
};

std::optional<Identity> identityAt(int dirFd, const char *name, int flags)
{
    struct statx sx = {};
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    // statx may succeed without filling every requested field, so the returned mask decides. Type
    // and inode are required; a missing birth time is accepted and noted in hasBirthTime.
    if ((sx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO))
        return std::nullopt;
    Identity id;
    // Major and minor are packed into one number in this one place, so record and live identities
    // compare directly.
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    id.isFolder = S_ISDIR(sx.stx_mode);
    id.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    if (id.hasBirthTime) {
        id.birthSeconds = sx.stx_btime.tv_sec;
        id.birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    return id;
}

// Follows symbolic links, as the existence test of a chosen path does.
std::optional<Identity> identityOf(const QByteArray &nativePath)
{
    return identityAt(AT_FDCWD, nativePath.constData(), 0);
}

// Device, inode and type must agree. Birth times are compared only when both sides know them: a
// record born at second 100 does not match a reused inode born at second 200, but with either time
// unknown the first three decide.
bool isSameItem(const AliasRecord &record, const Identity &id)
{
    if (id.device != record.device || id.inode != record.inode || id.isFolder != record.isFolder)
        return false;
    if (record.hasBirthTime && id.hasBirthTime)
        return id.birthSeconds == record.birthSeconds &&
               id.birthNanoseconds == record.birthNanoseconds;
    return true;
}

QByteArray parentOf(const QByteArray &path)
{
    // "/a/b" gives "/a", and "/a" has its slash at 0 and gives "/". The parent of "/" is "/"
    // again, so loops that climb must test for it themselves.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray childOf(const QByteArray &folder, const char *name)
{
    QByteArray child = folder;
    // The root already ends in a slash; adding another would turn "/" and "home" into "//home".
    if (!child.endsWith('/'))
        child += '/';
    return child + name;
}

// ---- Encoding ----------------------------------------------------------------------------------

template<typename T>
void put(QByteArray &out, T value)
{
    // The width comes from T, which callers spell out, so the layout does not depend on the
    // argument's own type.
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

void putText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not characters: "/é" has two characters but is written with
    // length 3.
    put<quint32>(out, quint32(utf8.size()));
    out.append(utf8);
}

// Reads fields in order from bytes it does not own; the array must outlive the reader. A number
// that does not fit leaves the position where it was.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : fBytes(bytes)
    {
    }

    template<typename T>
    std::optional<T> take()
    {
        // fPos never passes the end, so the difference is never negative and no sum can overflow.
        if (fBytes.size() - fPos < qsizetype(sizeof(T)))
            return std::nullopt;
        const T value = qFromLittleEndian<T>(fBytes.constData() + fPos);
        fPos += sizeof(T);
        return value;
    }

    // An absolute path: UTF-8 without NUL, at most kMaxPathBytes long.
    std::optional<QString> takePath()
    {
        const std::optional<quint32> size = take<quint32>();
        // The limit is tested before the length is used for a view. With 10 bytes left, a length
        // of 11 is refused.
        if (!size || *size == 0 || *size > AliasRecord::kMaxPathBytes ||
            fBytes.size() - fPos < qsizetype(*size))
            return std::nullopt;
        const QByteArrayView utf8(fBytes.constData() + fPos, *size);
        fPos += *size;
        if (utf8.front() != '/' || utf8.contains('\0'))
            return std::nullopt;
        // Stateless makes a sequence cut off at the end an error instead of holding it back for a
        // later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() converts lazily, when its result becomes a QString. Naming the type forces that
        // here, before hasError() is asked.
        QString text = decoder.decode(utf8);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }

    bool atEnd() const { return fPos == fBytes.size(); }

private:
    const QByteArray &fBytes;
    qsizetype fPos = 0;
};

// ---- Search ------------------------------------------------------------------------------------

// Breadth-first search for one item by identity, over one file system, within a budget shared by
// every folder it is asked to search.
class Searcher
{
public:
    // The clock starts at construction, so maxTime covers all roots together.
    Searcher(const AliasRecord &record, const AliasSearchLimits &limits)
        : fRecord(record)
        , fLimits(limits)
        , fStart(std::chrono::steady_clock::now())
    {
    }

    bool exhausted() const { return fExhausted; }

    // Compares inodes alone, which is enough only because each caller has already checked that the
    // folder is on the record's device.
    bool wasSearched(const Identity &folder) const
    {
        for (quint64 inode : fSearchedRoots)
            if (inode == folder.inode)
                return true;
        return false;
    }

    // The path of the item when it lies below root; folders searched before are skipped.
    std::optional<QByteArray> search(const QByteArray &root, const Identity &rootId)
    {
        // Noted before the walk, so that a later search from an ancestor does not descend into
        // this folder again.
        fSearchedRoots.push_back(rootId.inode);
        std::deque<QByteArray> queue{root};
        while (!queue.empty() && !fExhausted) {
            const QByteArray folder = std::move(queue.front());
            queue.pop_front();
            if (std::optional<QByteArray> found = searchFolder(folder, queue))
                return found;
        }
        return std::nullopt;
    }

private:
    bool overBudget()
    {
        // The entry that reaches maxEntries is still examined; the next one ends the search. The
        // clock is read only at every 256th entry to keep the count cheap, so the time limit can
        // be overrun by a few entries.
        if (++fEntries > fLimits.maxEntries)
            fExhausted = true;
        else if (fEntries % 256 == 0 && std::chrono::steady_clock::now() - fStart > fLimits.maxTime)
            fExhausted = true;
        return fExhausted;
    }

    std::optional<QByteArray> searchFolder(const QByteArray &folder, std::deque<QByteArray> &queue)
    {
        const int folderFd =
            ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder that cannot be opened counts as holding nothing, and the search goes on with
        // the queue.
        if (folderFd < 0)
            return std::nullopt;
        DIR *dir = ::fdopendir(folderFd);
        // After success the stream owns the descriptor and closedir() closes it; after a failure
        // it is still ours to close.
        if (!dir) {
            ::close(folderFd);
            return std::nullopt;
        }
        std::optional<QByteArray> found;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            // Skips only "." and ".."; hidden names such as ".cache" are searched like others.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (overBudget())
                break;
            // Saves a statx for entries that can be neither the item nor a folder to descend into.
            // Some file systems report no type, so DT_UNKNOWN has to count as a possible folder.
            const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
            if (!mayBeFolder && entry->d_ino != fRecord.inode)
                continue;
            const std::optional<Identity> id =
                identityAt(::dirfd(dir), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
            // The entry may have vanished since it was listed.
            if (!id)
                continue;
            // Tested before wasSearched(), so a folder that was already a search root can still be
            // recognised as the item itself.
            if (isSameItem(fRecord, *id)) {
                found = childOf(folder, name);
                break;
            }
            // The device test keeps the walk from descending into other mounted file systems.
            if (id->isFolder && id->device == fRecord.device && !wasSearched(*id))
                queue.push_back(childOf(folder, name));
        }
        ::closedir(dir);
        return found;
    }

    // Held by reference, so the record must outlive the searcher; the limits are copied.
    const AliasRecord &fRecord;
    const AliasSearchLimits fLimits;
    const std::chrono::steady_clock::time_point fStart;
    qint64 fEntries = 0;
    bool fExhausted = false;
    std::vector<quint64> fSearchedRoots;
};

// For an old path /m/a/b/f whose folder b is gone, the search starts at /m/a and then widens to
// /m, where a is not walked a second time.
std::optional<QByteArray> searchByIdentity(const AliasRecord &record,
                                           const AliasSearchLimits &limits)
{
    Searcher searcher(record, limits);
    const QByteArray oldPath = QFile::encodeName(record.path);
    const QByteArray mountPoint = QFile::encodeName(record.mountPoint);

    QByteArray folder = parentOf(oldPath);
    while (folder != "/") {
        const std::optional<Identity> id = identityOf(folder);
        // A file may now stand where a folder used to be, so existing is not enough.
        if (id && id->isFolder)
            break;
        folder = parentOf(folder);
    }

    bool reachedMountPoint = false;
    for (;;) {
        const std::optional<Identity> id = identityOf(folder);
        if (!id || id->device != record.device)
            break; // left the item's file system
        if (!searcher.wasSearched(*id)) {
            if (std::optional<QByteArray> found = searcher.search(folder, *id))
                return found;
        }
        // A spent budget ends everything, including the fallback to the mount point below.
        if (searcher.exhausted())
            return std::nullopt;
        // Without the test for "/" the climb would never end, as the root is its own parent.
        if (folder == mountPoint || folder == "/") {
            reachedMountPoint = true;
            break;
        }
        folder = parentOf(folder);
    }
    // The recorded path may run through a symbolic link while the mount point is canonical, so the
    // climb can leave the file system without meeting the mount point.
    if (!reachedMountPoint) {
        const std::optional<Identity> id = identityOf(mountPoint);
        if (id && id->isFolder && id->device == record.device && !searcher.wasSearched(*id))
            return searcher.search(mountPoint, *id);
    }
    return std::nullopt;
}

} // namespace

std::optional<AliasRecord> AliasRecord::fromPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Made absolute and tidied, but links stay in the path, so the record keeps the route that was
    // given.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray native = QFile::encodeName(absolute);
    if (quint32(native.size()) > kMaxPathBytes)
        return std::nullopt;
    const std::optional<Identity> id = identityOf(native);
    if (!id)
        return std::nullopt;

    AliasRecord record;
    record.device = id->device;
    record.inode = id->inode;
    record.isFolder = id->isFolder;
    record.hasBirthTime = id->hasBirthTime;
    record.birthSeconds = id->birthSeconds;
    record.birthNanoseconds = id->birthNanoseconds;
    record.path = absolute;

    // The topmost folder above the item's real location that is still on its file system.
    QByteArray top = QFile::encodeName(QFileInfo(absolute).canonicalFilePath());
    // Empty when the item vanished after its identity was read.
    if (top.isEmpty())
        return std::nullopt;
    // For /mnt/d/x/f with /mnt on another device, top climbs to /mnt/d/x and /mnt/d and stops
    // there.
    while (top != "/") {
        const QByteArray parent = parentOf(top);
        const std::optional<Identity> parentId = identityOf(parent);
        if (!parentId || parentId->device != id->device)
            break;
        top = parent;
    }
    record.mountPoint = QFile::decodeName(top);
    if (quint32(top.size()) > kMaxPathBytes)
        return std::nullopt;
    return record;
}

// The fixed part takes 36 bytes. With path "/a/f" and mount point "/" the whole record has 36 + 8
// + 5 = 49 bytes.
QByteArray AliasRecord::encode() const
{
    QByteArray out;
    out.append(kMagic, sizeof kMagic);
    put<quint16>(out, kVersion);
    put<quint16>(out, quint16((isFolder ? kFlagFolder : 0) | (hasBirthTime ? kFlagBirthTime : 0)));
    put<quint64>(out, device);
    put<quint64>(out, inode);
    // decode() refuses a birth time without its flag, so an unknown one must be written as zeros.
    put<qint64>(out, hasBirthTime ? birthSeconds : 0);
    put<quint32>(out, hasBirthTime ? birthNanoseconds : 0);
    putText(out, path);
    putText(out, mountPoint);
    return out;
}

std::optional<AliasRecord> AliasRecord::decode(const QByteArray &bytes)
{
    if (bytes.size() < qsizetype(sizeof kMagic) || !bytes.startsWith(QByteArrayView(kMagic, 4)))
        return std::nullopt;
    Reader reader(bytes);
    // A quint32 is as wide as the four magic bytes.
    reader.take<quint32>(); // the magic, checked above
    const std::optional<quint16> version = reader.take<quint16>();
    const std::optional<quint16> flags = reader.take<quint16>();
    if (!version || *version != kVersion || !flags || (*flags & ~kKnownFlags) != 0)
        return std::nullopt;
    const std::optional<quint64> device = reader.take<quint64>();
    const std::optional<quint64> inode = reader.take<quint64>();
    const std::optional<qint64> seconds = reader.take<qint64>();
    const std::optional<quint32> nanoseconds = reader.take<quint32>();
    // The four reads are judged together. With 5 bytes left the 8-byte reads fail and the 4-byte
    // one succeeds, yet the record is still refused.
    if (!device || !inode || !seconds || !nanoseconds || *nanoseconds >= 1000000000u)
        return std::nullopt;
    const bool hasBirthTime = (*flags & kFlagBirthTime) != 0;
    if (!hasBirthTime && (*seconds != 0 || *nanoseconds != 0))
        return std::nullopt;
    std::optional<QString> path = reader.takePath();
    if (!path)
        return std::nullopt;
    std::optional<QString> mountPoint = reader.takePath();
    if (!mountPoint || !reader.atEnd())
        return std::nullopt;

    AliasRecord record;
    record.device = *device;
    record.inode = *inode;
    record.isFolder = (*flags & kFlagFolder) != 0;
    record.hasBirthTime = hasBirthTime;
    record.birthSeconds = *seconds;
    record.birthNanoseconds = *nanoseconds;
    record.path = std::move(*path);
    record.mountPoint = std::move(*mountPoint);
    return record;
}

std::optional<AliasResolution> resolveAliasRecord(const AliasRecord &record,
                                                  const AliasSearchLimits &limits)
{
    const QByteArray oldPath = QFile::encodeName(record.path);
    const std::optional<Identity> atOldPath = identityOf(oldPath);

    QString foundPath;
    // The search runs only when the old path fails the identity test. Whatever else stands there
    // is accepted last, as when a file was replaced by a new one of the same name.
    if (atOldPath && isSameItem(record, *atOldPath))
        foundPath = record.path;
    else if (std::optional<QByteArray> found = searchByIdentity(record, limits))
        foundPath = QFile::decodeName(*found);
    else if (atOldPath)
        foundPath = record.path;
    else
        return std::nullopt;

    AliasResolution resolution;
    resolution.path = foundPath;
    if (std::optional<AliasRecord> fresh = AliasRecord::fromPath(foundPath)) {
        resolution.updated = std::move(*fresh);
    } else {
        // The item went away again between finding and describing it; keep what is known.
        resolution.updated = record;
        resolution.updated.path = foundPath;
    }
    // Compares every field, so a birth time that has become known also counts as a change.
    resolution.changed = !(resolution.updated == record);
    return resolution;
}
