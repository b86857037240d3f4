/*
 * Watches one folder through inotify and passes whole JPEGs to the handOver callback, oldest first
 * when found by a scan. Names from events and scans go through consider(), which queues a finished
 * photo, gives an unfinished one a deadline, or drops what is already known. pump() empties the
 * queue, recording each photo in the state file before handing it over, so that a restart does not
 * repeat it. start() has to succeed first: it loads that state, sets up the watch and makes the
 * first scan. The timers and the notifier call back into the same object, which uses no locks.
 */
#include "util/HotFolder.h"

#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "logging/Diagnostics.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A photo larger than this is no camera's: it is left alone rather than read into memory.
constexpr qint64 kMaxPhotoBytes = 512LL * 1024 * 1024;
// How soon a hand-off that could not go out, or a record that could not be kept, is tried again.
constexpr int kRetryMs = 2000;
// loadState() refuses a file with any other number, so raising this makes start() fail on state
// files already written.
constexpr int kStateVersion = 1;

// Both the segment walk and the search through entropy-coded data in isCompleteJpeg() use this, to
// step over such a marker without reading a length after it.
bool isStandalone(unsigned char marker)
{
    // TEM and the restart markers carry no length.
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

HotFolder::HotFolder(Options options, QObject *parent)
    : QObject(parent)
    , fOptions(std::move(options))
{
    // Both timers fire once per start. The give-up timer gets a new wait each time from
    // armGiveUpTimer(), while the retry timer keeps its fixed interval and doubles as the "hold
    // off" flag that pump() tests.
    fGiveUpTimer = new QTimer(this);
    fGiveUpTimer->setSingleShot(true);
    connect(fGiveUpTimer, &QTimer::timeout, this, &HotFolder::checkWaitingForEnd);
    fRetryTimer = new QTimer(this);
    fRetryTimer->setSingleShot(true);
    fRetryTimer->setInterval(kRetryMs);
    connect(fRetryTimer, &QTimer::timeout, this, &HotFolder::pump);
}

HotFolder::~HotFolder()
{
    // The notifier has no parent, so it is deleted here, and before the descriptor it watches is
    // closed.
    delete fNotifier;
    if (fInotifyFd >= 0)
        ::close(fInotifyFd);
}

QString HotFolder::stateFilePathFor(const QString &folder)
{
    // Cleaning the path makes "/photos/in" and "/photos/in/" share one state file; with the
    // trailing slash, fileName() below would be empty.
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    // The readable part is for people and the hash keeps folders of the same name apart: "/a/Day
    // 1" and "/b/Day 1" both start with "Day-1-" but go on with different digits. The cut to 40
    // characters bounds the file name's length.
    QString name = QFileInfo(path).fileName();
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-'))
            c = QLatin1Char('-');
    }
    return AppPaths::stateFolder() + QStringLiteral("/hotfolder/") + name.left(40) +
           QLatin1Char('-') + QString::fromLatin1(hash) + QStringLiteral(".json");
}

bool HotFolder::isPhotoName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    return name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

// Walks the JPEG's marker structure without decoding the picture. The end marker in the last two
// bytes is a quick first test; it is not enough alone, since a file cut short inside can still
// happen to end in those bytes. True needs a walk from the start marker to an end marker in which
// each segment fits the file.
bool HotFolder::isCompleteJpeg(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[n - 2] != 0xFF || b[n - 1] != 0xD9)
        return false;
    qsizetype pos = 2;
    while (pos < n) {
        if (b[pos] != 0xFF)
            return false;
        // A marker may be preceded by any number of 0xFF fill bytes, so the run is skipped before
        // the marker code is read.
        while (pos < n && b[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return false;
        const unsigned char marker = b[pos++];
        if (marker == 0xD9) {
            // A second picture stored after the first (multi-picture files) must be whole too;
            // any other trailer is taken as it is.
            if (pos + 2 <= n && b[pos] == 0xFF && b[pos + 1] == 0xD8) {
                pos += 2;
                continue;
            }
            return true;
        }
        // A second start marker inside a picture, or a stuffed byte where a marker belongs, means
        // the structure is broken.
        if (marker == 0xD8 || marker == 0x00)
            return false;
        if (isStandalone(marker))
            continue;
        if (pos + 2 > n)
            return false;
        // The length is big-endian and counts its own two bytes: 0x00 0x10 gives 16, and pos moves
        // 16 bytes on from the length field. Hence a value below 2 is invalid.
        const qsizetype length = (qsizetype(b[pos]) << 8) | b[pos + 1];
        if (length < 2 || pos + length > n)
            return false;
        pos += length;
        // Marker 0xDA starts a scan. Its header was skipped by its length like any segment, but
        // the compressed data after it has no length and must be searched.
        if (marker != 0xDA)
            continue;
        // Entropy-coded data: runs to the next marker that is neither a stuffed byte nor a
        // restart marker.
        while (true) {
            const void *ff = std::memchr(b + pos, 0xFF, size_t(n - pos));
            if (!ff)
                return false;
            pos = static_cast<const unsigned char *>(ff) - b;
            if (pos + 1 >= n)
                return false;
            // 0xFF 0x00 is a data byte, so both are skipped. After 0xFF 0xFF pos moves by one,
            // because the second 0xFF may itself begin a marker. Any other marker ends the scan
            // with pos on its 0xFF, where the outer loop expects it; a progressive picture comes
            // through here once for each scan.
            const unsigned char next = b[pos + 1];
            if (next == 0x00 || isStandalone(next)) {
                pos += 2;
            } else if (next == 0xFF) {
                ++pos;
            } else {
                break;
            }
        }
    }
    return false;
}

// The digest stays empty, as only consider() reads the bytes. stat follows symbolic links, so a
// link to a regular file is described by its target.
std::optional<HotFolder::Identity> HotFolder::identityOf(const QString &name) const
{
    struct stat st;
    const QByteArray path = QFile::encodeName(fFolder + QLatin1Char('/') + name);
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    return Identity{qint64(st.st_size), quint64(st.st_ino), QByteArray(),
                    qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The error pointer must not be null, as the failures write through it. The state is loaded first
// because the pruning and the scan depend on it. Photos may be handed over before this returns,
// because the scan ends in pump(); call setPaused(true) beforehand to hold them back.
bool HotFolder::start(QString *error)
{
    const QFileInfo info(fOptions.folder);
    if (!info.isDir()) {
        *error = QStringLiteral("%1 is not a folder").arg(fOptions.folder);
        return false;
    }
    fFolder = QDir::cleanPath(info.absoluteFilePath());
    fStatePath = fOptions.statePath.isEmpty() ? stateFilePathFor(fFolder) : fOptions.statePath;
    if (!loadState(error))
        return false;

    // The watch comes before the look at what is there, so nothing falls between the two.
    fInotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_CLOSE_WRITE reports a file when its writer closes it, and IN_MOVED_TO one renamed into
    // place, so a file is not read at each partial write. The two SELF events tell that the folder
    // itself has gone.
    if (fInotifyFd < 0 || ::inotify_add_watch(fInotifyFd, QFile::encodeName(fFolder).constData(),
                                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF |
                                                  IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        *error = QStringLiteral("cannot watch %1: %2")
                     .arg(fFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    fNotifier = new QSocketNotifier(fInotifyFd, QSocketNotifier::Read);
    connect(fNotifier, &QSocketNotifier::activated, this, &HotFolder::readEvents);

    // Records of photos gone from the folder, or replaced by another file of the same name,
    // are of no more use.
    bool changed = false;
    const auto stillThere = [this](const QString &name, const Identity &identity) {
        const std::optional<Identity> now = identityOf(name);
        return now && now->matches(identity);
    };
    // erase() gives the next valid iterator, so the loop advances by hand only when it keeps an
    // entry.
    for (auto it = fHandedOver.begin(); it != fHandedOver.end();) {
        if (!stillThere(it.key(), it->identity)) {
            it = fHandedOver.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (QHash<QString, Identity> *passedOver : {&fGivenUp, &fThereAtFirstStart}) {
        for (auto it = passedOver->begin(); it != passedOver->end();) {
            if (!stillThere(it.key(), *it)) {
                it = passedOver->erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    // The photos in the folder before it ever became a hot folder are not new ones.
    if (!fStateFound) {
        const QStringList names = QDir(fFolder).entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!isPhotoName(name))
                continue;
            if (const auto identity = identityOf(name))
                fThereAtFirstStart.insert(name, *identity);
        }
        if (!fThereAtFirstStart.isEmpty())
            diag(QStringLiteral("Hot folder: first start on %1; the %2 photo(s) already there are "
                                "not handed over")
                     .arg(fFolder)
                     .arg(fThereAtFirstStart.size()));
        // Set even when the folder held no photos: the state file must exist after a first start,
        // or the next start would again take what it finds for old photos and pass them over.
        changed = true;
    }
    if (changed && !saveState()) {
        *error = QStringLiteral("cannot write the state file %1").arg(fStatePath);
        return false;
    }
    // Finds the photos that came while the program was not running.
    scanFolder();
    return true;
}

void HotFolder::setPaused(bool paused)
{
    // Pausing holds back hand-offs alone. Arrivals are still examined and queued, and go out when
    // the pause ends.
    fPaused = paused;
    if (!paused)
        pump();
}

bool HotFolder::loadState(QString *error)
{
    QFile file(fStatePath);
    // A missing file is no failure; start() reads fStateFound to recognise a first start.
    fStateFound = file.exists();
    if (!fStateFound)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the state file %1: %2").arg(fStatePath, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &parseError);
    const QJsonObject state = document.object();
    // A missing "version" reads as 0 and is refused as well. Going on with an empty state instead
    // would hand over the whole folder again.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        state.value(QLatin1String("version")).toInt() != kStateVersion) {
        *error = QStringLiteral("the state file %1 is not one this program wrote; move it away "
                                "to start again (every photo in the folder is then handed over "
                                "again)")
                     .arg(fStatePath);
        return false;
    }
    const QString folder = state.value(QLatin1String("folder")).toString();
    if (folder != fFolder) {
        *error =
            QStringLiteral("the state file %1 belongs to the folder %2").arg(fStatePath, folder);
        return false;
    }
    // Numbers start at 1, also when the entry is missing or below that.
    fNextNumber = std::max<qint64>(1, state.value(QLatin1String("nextNumber")).toInteger());
    const auto identity = [](const QJsonObject &o) {
        // The modification time is not stored, so it is 0 in a loaded identity; consider()
        // compares times only between two fresh looks at the disk.
        return Identity{o.value(QLatin1String("size")).toInteger(),
                        quint64(o.value(QLatin1String("inode")).toInteger()),
                        QByteArray::fromHex(o.value(QLatin1String("digest")).toString().toLatin1()),
                        0};
    };
    for (const QJsonValue &v : state.value(QLatin1String("handedOver")).toArray()) {
        const QJsonObject o = v.toObject();
        fHandedOver.insert(o.value(QLatin1String("name")).toString(),
                           Record{identity(o), o.value(QLatin1String("id")).toString(),
                                  o.value(QLatin1String("at")).toString()});
    }
    for (const QJsonValue &v : state.value(QLatin1String("givenUp")).toArray()) {
        const QJsonObject o = v.toObject();
        fGivenUp.insert(o.value(QLatin1String("name")).toString(), identity(o));
    }
    for (const QJsonValue &v : state.value(QLatin1String("thereAtFirstStart")).toArray()) {
        const QJsonObject o = v.toObject();
        fThereAtFirstStart.insert(o.value(QLatin1String("name")).toString(), identity(o));
    }
    return true;
}

bool HotFolder::saveState()
{
    const auto object = [](const QString &name, const Identity &identity) {
        return QJsonObject{{QLatin1String("name"), name},
                           {QLatin1String("size"), identity.size},
                           {QLatin1String("inode"), qint64(identity.inode)},
                           {QLatin1String("digest"), QString::fromLatin1(identity.digest.toHex())}};
    };
    // Kept in the order they were handed over, so the file reads as a history.
    QList<std::pair<QString, Record>> handed;
    for (auto it = fHandedOver.cbegin(); it != fHandedOver.cend(); ++it)
        handed.append({it.key(), *it});
    // The times are UTC text in one fixed-width form, so comparing them as strings gives time
    // order.
    std::sort(handed.begin(), handed.end(),
              [](const auto &a, const auto &b) { return a.second.at < b.second.at; });
    QJsonArray handedArray;
    for (const auto &[name, record] : handed) {
        QJsonObject o = object(name, record.identity);
        o.insert(QLatin1String("id"), record.id);
        o.insert(QLatin1String("at"), record.at);
        handedArray.append(o);
    }
    const auto array = [&object](const QHash<QString, Identity> &hash) {
        // A QHash has no stable order; sorting the names keeps the file the same when its content
        // is.
        QStringList names = hash.keys();
        names.sort();
        QJsonArray a;
        for (const QString &name : std::as_const(names))
            a.append(object(name, hash.value(name)));
        return a;
    };
    const QJsonObject state{{QLatin1String("version"), kStateVersion},
                            {QLatin1String("folder"), fFolder},
                            {QLatin1String("nextNumber"), fNextNumber},
                            {QLatin1String("handedOver"), handedArray},
                            {QLatin1String("givenUp"), array(fGivenUp)},
                            {QLatin1String("thereAtFirstStart"), array(fThereAtFirstStart)}};
    QDir().mkpath(QFileInfo(fStatePath).path());
    QString error;
    if (!AtomicFile::writeFile(fStatePath, QJsonDocument(state).toJson(), 0600,
                               AtomicFile::Existing::Replace, &error)) {
        diag(QStringLiteral("Hot folder: cannot write the state file %1: %2")
                 .arg(fStatePath, error));
        return false;
    }
    return true;
}

void HotFolder::scanFolder()
{
    struct Found
    {
        QString name;
        qint64 modifiedNs;
    };
    QList<Found> found;
    const QStringList names = QDir(fFolder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    // The list is complete before the first photo is considered, so hand-offs follow modification
    // time, with the name settling equal times.
    for (const QString &name : names) {
        if (!isPhotoName(name))
            continue;
        if (const auto identity = identityOf(name))
            found.append({name, identity->modifiedNs});
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    for (const Found &f : std::as_const(found))
        consider(f.name, Look::Scan);
}

bool HotFolder::isKnown(const QString &name, const Identity &identity) const
{
    const auto handed = fHandedOver.constFind(name);
    if (handed != fHandedOver.cend() && handed->identity.matches(identity))
        return true;
    for (const QHash<QString, Identity> *passedOver : {&fGivenUp, &fThereAtFirstStart}) {
        const auto it = passedOver->constFind(name);
        if (it != passedOver->cend() && it->matches(identity))
            return true;
    }
    return false;
}

// A scan trusts the recorded identity and skips known photos without reading them. An event reads
// the bytes even then, because a file can be rewritten in place at the same size. Look::Last
// differs at the end alone: a photo still not whole is given up instead of waiting on.
void HotFolder::consider(const QString &name, Look look)
{
    const std::optional<Identity> looked = identityOf(name);
    if (!looked) {
        fWaitingForEnd.remove(name);
        return;
    }
    if (look == Look::Scan && isKnown(name, *looked))
        return;
    if (looked->size > kMaxPhotoBytes) {
        diag(QStringLiteral("Hot folder: %1 is larger than a photo (%2 bytes); left alone")
                 .arg(name)
                 .arg(looked->size));
        return;
    }
    QFile file(fFolder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        diag(QStringLiteral("Hot folder: cannot read %1: %2").arg(name, file.errorString()));
        return;
    }
    // The size shows whether the file grew or shrank since the first look, and the second look's
    // time shows an overwrite of equal length. The digest and the JPEG check below therefore work
    // on bytes from an unchanged file.
    const QByteArray bytes = file.readAll();
    // Written to meanwhile: its writer's next close (or rename) brings it back.
    const std::optional<Identity> after = identityOf(name);
    if (qint64(bytes.size()) != looked->size || !after || !after->matches(*looked) ||
        after->modifiedNs != looked->modifiedNs)
        return;
    Identity identity = *looked;
    identity.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // Closed again without a change to its bytes (its times set, say): nothing new.
    if (isKnown(name, identity))
        return;
    // A photo handed over and then renamed inside the folder is the same photo.
    for (auto it = fHandedOver.begin(); it != fHandedOver.end(); ++it) {
        if (it.key() == name || !it->identity.matches(identity))
            continue;
        // If the old name still holds that photo, this is a second file and not a rename, so the
        // search goes on.
        const std::optional<Identity> old = identityOf(it.key());
        if (old && old->matches(it->identity))
            continue;
        // Copied because erase() ends the entry that the iterator points to. The photo keeps its
        // id under the new name and is not handed over again.
        const Record record = *it;
        fHandedOver.erase(it);
        fHandedOver.insert(name, record);
        saveState();
        return;
    }
    for (qsizetype i = 0; i < fQueue.size(); ++i) {
        if (fQueue.at(i).name != name)
            continue;
        // The same photo is already queued, for instance when a scan and an event both report it.
        if (fQueue.at(i).identity.matches(identity))
            return;
        // Written again while it waited: it arrives anew.
        fQueue.removeAt(i);
        break;
    }
    if (isCompleteJpeg(bytes)) {
        fWaitingForEnd.remove(name);
        fQueue.append({name, identity});
        if (fPaused)
            diag(QStringLiteral("Hot folder: %1 is whole and waits (hand-offs paused)").arg(name));
        pump();
        return;
    }
    if (look == Look::Last) {
        fWaitingForEnd.remove(name);
        diag(QStringLiteral("Hot folder: gave up on %1: no whole JPEG after %2 s")
                 .arg(name)
                 .arg(double(fOptions.giveUpAfter.count()) / 1000.0));
        // Recorded so that later scans and restarts pass it over; a write that changes its bytes
        // can still bring it back.
        fGivenUp.insert(name, identity);
        saveState();
        emit gaveUp(fFolder + QLatin1Char('/') + name);
    } else if (!fWaitingForEnd.contains(name)) {
        diag(QStringLiteral("Hot folder: %1 is not a whole JPEG yet; waiting for its end")
                 .arg(name));
        fWaitingForEnd.insert(name, Clock::now() + fOptions.giveUpAfter);
        armGiveUpTimer();
    }
}

void HotFolder::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool overflow = false;
    while (true) {
        // The descriptor is non-blocking, so the loop drains the pending events and ends when read
        // has nothing more to give.
        const ssize_t got = ::read(fInotifyFd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            // The kernel pads names with zero bytes and counts them in len; building the
            // QByteArray from a C string stops at the first zero. "a.jpg" has a len of 16, so with
            // the 16-byte header the offset moves by 32.
            const QString name = event.len
                                     ? QFile::decodeName(QByteArray(buffer + offset + sizeof event))
                                     : QString();
            offset += ssize_t(sizeof event) + ssize_t(event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                overflow = true;
            } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                diag(QStringLiteral("Hot folder: %1 is gone").arg(fFolder));
                // Without this the notifier could go on firing for a watch that no longer exists.
                // The events left in the buffer are dropped.
                fNotifier->setEnabled(false);
                emit folderLost();
                return;
            } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && isPhotoName(name)) {
                consider(name, Look::Event);
            }
        }
    }
    // The kernel dropped events: what was missed is found by looking at everything.
    if (overflow)
        scanFolder();
}

void HotFolder::armGiveUpTimer()
{
    if (fWaitingForEnd.isEmpty()) {
        fGiveUpTimer->stop();
        return;
    }
    // One timer serves all waiting photos, set to the earliest deadline.
    const auto first = *std::min_element(fWaitingForEnd.cbegin(), fWaitingForEnd.cend());
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
    // The cast cuts off fractions, so 1500.7 ms becomes 1500 and the added 1 keeps the timer from
    // firing too soon. A past deadline gives 0, and the cap of a day fits an int; waking early
    // does no harm, as checkWaitingForEnd() takes only what is due and arms the timer again.
    fGiveUpTimer->start(int(std::clamp<qint64>(wait.count() + 1, 0, 24LL * 3600 * 1000)));
}

void HotFolder::checkWaitingForEnd()
{
    const auto now = Clock::now();
    // The names are collected first because consider() removes entries from fWaitingForEnd, which
    // must not happen while it is being iterated.
    QStringList due;
    for (auto it = fWaitingForEnd.cbegin(); it != fWaitingForEnd.cend(); ++it) {
        if (*it <= now)
            due.append(it.key());
    }
    due.sort();
    // One last look at each: its end may have come without a close seen here.
    for (const QString &name : std::as_const(due))
        consider(name, Look::Last);
    // consider() can return early, for example on an unreadable file, and leave its entry in
    // place. An expired entry would make armGiveUpTimer() fire again at once, over and over.
    for (const QString &name : std::as_const(due))
        fWaitingForEnd.remove(name);
    armGiveUpTimer();
}

void HotFolder::pump()
{
    // The test of the retry timer keeps a new arrival from cutting short the wait after a failure.
    // The timer is no longer active when its own timeout calls here.
    while (!fPaused && !fQueue.isEmpty() && !fRetryTimer->isActive()) {
        const Arrival arrival = fQueue.first();
        const std::optional<Identity> now = identityOf(arrival.name);
        if (!now || !now->matches(arrival.identity)) {
            // Gone, or written again since: a new close of it brings it back.
            fQueue.removeFirst();
            continue;
        }
        const QString path = fFolder + QLatin1Char('/') + arrival.name;
        const qint64 number = fNextNumber;
        const QString id = fOptions.makeId(number);
        // The name may already have a record from an earlier photo that was since replaced; undo
        // must bring that one back instead of just removing the new one.
        const std::optional<Record> before = fHandedOver.contains(arrival.name)
                                                 ? std::optional(fHandedOver.value(arrival.name))
                                                 : std::nullopt;
        const auto undo = [&] {
            fNextNumber = number;
            if (before)
                fHandedOver.insert(arrival.name, *before);
            else
                fHandedOver.remove(arrival.name);
        };
        fNextNumber = number + 1;
        fHandedOver.insert(arrival.name,
                           Record{arrival.identity, id,
                                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
        // The record goes to disk before the hand-off: in the other order, a kill between the two
        // would hand the same photo over again under the same number after a restart.
        if (!saveState()) {
            undo();
            fRetryTimer->start();
            return;
        }
        if (!fOptions.handOver(path, id)) {
            diag(QStringLiteral("Hot folder: the hand-off of %1 did not go out; trying again")
                     .arg(arrival.name));
            // Number and record go back both in memory and on disk, so the next attempt asks
            // makeId for the same number. The photo is still first in the queue and no later one
            // overtakes it.
            undo();
            saveState();
            fRetryTimer->start();
            return;
        }
        fQueue.removeFirst();
        diag(QStringLiteral("Hot folder: handed over %1 as %2").arg(path, id));
        emit handedOver(path, id);
    }
}
