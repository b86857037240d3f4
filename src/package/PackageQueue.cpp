/*
 * Keeps packages that could not be written, each as a property list entry beside a copy of its
 * photo, and tries them again later. recordSubmit and settleUnsaved journal an outcome and put a
 * failed package into the waiting folder; retryAll then writes it, leaves it waiting, or moves it
 * to the failed folder when its own content is at fault. The copy is made before its entry, and
 * once a package is written the entry goes before the copy, so a kill in between leaves a stray
 * copy rather than an entry without its photo. forgetBefore clears both folders by age and shares
 * a lock file with the retries.
 */
#include "package/PackageQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"
#include "logging/PropertyListFile.h"
#include "package/PhotoFile.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "util/QuilExtras.h"

namespace {

// Marks a file as an entry. Counting and retrying filter on it, which keeps the photo copies and
// the lock file out of the lists.
const QString kEntrySuffix = QStringLiteral(".plist");
// Keys of a waiting package's property list.
const QString kCustomerIdKey = QStringLiteral("customerId");
const QString kGuestDataKey = QStringLiteral("guestData");
const QString kSourceKey = QStringLiteral("source"); // the photo's copy, beside the entry
const QString kPackagePathKey = QStringLiteral("packagePath");
const QString kPhotoKey = QStringLiteral("photo"); // what the picture was made from at submit
// The whole submit dictionary, stored so that a later retry can journal the same guest and photo
// as the submit did.
const QString kInputKey = QStringLiteral("input");
// The age forgetBefore goes by, in UTC.
const QString kKeptAtKey = QStringLiteral("keptAt");
// Added to an entry in the failed folder.
const QString kReasonKey = QStringLiteral("error");
// failedRecords sorts by this time.
const QString kFailedAtKey = QStringLiteral("failedAt");

// Names a package may have been given (its own, then the next free ones) before a retry finds it
// written.
constexpr int kMaxPackageNames = 1000;

// A folder that exists is taken with the permissions it has; only one made here is narrowed to its
// owner. Missing parent folders are made too, and those are not narrowed.
bool makePrivateFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

// Copies the photo and flushes the copy to the disk; it appears complete or not at all. Only what
// the package writer would read is copied: a regular file within the photo size limit, and no
// more of it than the limit, however it grows meanwhile.
bool copyDurably(const QString &from, const QString &to, QString *error)
{
    QString why;
    const PosixIo::UniqueFd source = PhotoFile::open(from, &why);
    if (!source) {
        *error = QStringLiteral("cannot copy %1: %2").arg(from, why);
        return false;
    }
    const qint64 limit = PhotoFile::maxBytes();
    const auto fill = [&source, limit](int fd, QString *why) {
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        qint64 copied = 0;
        for (;;) {
            const ssize_t n = ::read(source.get(), chunk.data(), static_cast<size_t>(chunk.size()));
            // A signal came before any byte was read, so nothing is lost by reading again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *why = QStringLiteral("cannot be read: ") + PosixIo::errorText();
                return false;
            }
            if (n == 0) {
                return true;
            }
            copied += n;
            // Checked before the chunk is written, so the temporary does not grow beyond the
            // limit. A photo of exactly limit bytes still passes.
            if (copied > limit) {
                *why = QStringLiteral("larger than %1 (it grew while it was copied)")
                           .arg(PosixIo::sizeText(limit));
                return false;
            }
            if (!PosixIo::writeAll(fd, chunk.constData(), static_cast<size_t>(n))) {
                *why = QStringLiteral("cannot be written: ") + PosixIo::errorText();
                return false;
            }
        }
    };
    std::optional<AtomicFile::Temporary> copy = AtomicFile::Temporary::write(to, fill, 0600, &why);
    if (!copy) {
        *error = QStringLiteral("cannot copy %1: %2").arg(from, why);
        return false;
    }
    // Only this step gives the finished copy its real name; until then a failure or a kill leaves
    // nothing at that path.
    if (!copy->moveTo(to, AtomicFile::Existing::Replace)) {
        *error = QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, PosixIo::errorText());
        return false;
    }
    return true;
}

// The journal record of an entry (input: the package dictionary of the submit), without its
// event.
QVariantMap recordOf(const QString &customerId, const QVariantMap &input)
{
    // The guest field takes the whole input, not just the guest data of the plan. An input without
    // imageFilePath gives an empty photo path.
    return {{EntryJournal::kCustomerId, customerId},
            {EntryJournal::kPhoto, input.value(QStringLiteral("imageFilePath")).toString()},
            {EntryJournal::kGuest, input}};
}

// The package of plan, when it is in place already: the first of the names its write may have
// taken (its own, then the numbered ones after it as long as they are taken) that carries its
// very guest data. A retry killed after its write and before the removal of its entry leaves
// such a package.
std::optional<QString> writtenBefore(const PackagePlan &plan)
{
    const QVariant guestData(plan.guestData);
    for (int n = 0; n < kMaxPackageNames; ++n) {
        const QString path =
            n == 0 ? plan.packagePath : QuilExtras::numberedFilePath(plan.packagePath, n);
        const QFileInfo info(path);
        // exists() follows links, so a dangling link looks absent although its name is taken; the
        // second test counts it as taken. The first free name ends the search, since a write would
        // have gone no further.
        if (!info.exists() && !info.isSymLink()) {
            break;
        }
        // The guest data embedded in the JPEG decides, not the name: another package may have
        // taken the planned name before.
        if (info.isFile() && RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(path) == guestData) {
            return path;
        }
    }
    return std::nullopt;
}

// Qt writes a plain local time without its offset. Fixing the offset first makes the text carry
// it: 12:00 UTC two hours east of it ends in T14:00:00.000+02:00.
QString localTimeText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Holds the queue's lock file for as long as it lives.
class QueueLock
{
public:
    // With wait false the constructor returns at once when another holder has the lock, and busy()
    // tells so. Any other failure leaves both held() and busy() false.
    QueueLock(const QString &folder, bool wait)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.lock"));
        // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the
        // lock on after this object is gone.
        fFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fFd < 0) {
            diagError(QStringLiteral("PackageQueue: cannot open the lock of %1: %2")
                          .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        int result = 0;
        do {
            // The lock belongs to the open file, so the system drops it even when the process is
            // killed, and a leftover .lock file blocks nobody.
            result = ::flock(fFd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (result != 0 && errno == EINTR);
        fHeld = result == 0;
        // errno still belongs to the last flock call here; a call put in between could overwrite
        // it.
        fBusy = !fHeld && errno == EWOULDBLOCK;
    }
    ~QueueLock()
    {
        // Closing releases the lock. The file itself stays, because removing it could let two
        // processes each lock a different file under the same name.
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
    // A copy would close the same descriptor a second time and end the lock while the other object
    // still counts on it.
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

    bool held() const { return fHeld; }
    bool busy() const { return fBusy; }

private:
    int fFd = -1;
    bool fHeld = false;
    bool fBusy = false;
};

} // namespace

PackageQueue::PackageQueue(QString folder, QString journal)
    : fFolder(std::move(folder))
    , fJournal(std::move(journal))
{
}

QString PackageQueue::defaultFolder()
{
    return AppPaths::stateFolder() + QStringLiteral("/waiting");
}

QString PackageQueue::waitingText(int count)
{
    return count == 1 ? QStringLiteral("1 package is waiting to be written")
                      : QStringLiteral("%1 packages are waiting to be written").arg(count);
}

QString PackageQueue::failedText(int count, const QString &latestReason)
{
    // The reason is filled in last, so a percent sequence inside it is not taken for a
    // placeholder.
    return count == 1 ? QStringLiteral("1 package cannot be made: %1").arg(latestReason)
                      : QStringLiteral("%1 packages cannot be made; the latest: %2")
                            .arg(count)
                            .arg(latestReason);
}

QString PackageQueue::failedFolder() const
{
    // A sibling of the waiting folder: /x/waiting gives /x/failed. The folder must come without a
    // trailing slash, or the failed folder would land inside it; queues with the same parent share
    // one.
    return QFileInfo(fFolder).absolutePath() + QStringLiteral("/failed");
}

QString PackageQueue::entryPath(const QString &name) const
{
    return QDir(fFolder).filePath(name + kEntrySuffix);
}

QString PackageQueue::failedEntryPath(const QString &name) const
{
    return QDir(failedFolder()).filePath(name + kEntrySuffix);
}

// The writer must be the one that has just tried this submit, as its last path, plan and error are
// read here. True means the package is written, waiting or, if no retry could make it, at least
// recorded; false means that nothing will bring it about later.
bool PackageQueue::recordSubmit(const QVariantMap &input, const PackageWriter &writer,
                                bool written) const
{
    QVariantMap record = recordOf(input.value(sPrefCustomerIdKey).toString(), input);
    if (written) {
        record.insert(EntryJournal::kEvent, EntryJournal::kWritten);
        record.insert(EntryJournal::kPackage, writer.lastWrittenPath());
        EntryJournal::append(record, fJournal);
        return true;
    }
    QString error = writer.lastError();
    // A package its own photo keeps from being made is never retried: its entry goes to the
    // failed folder at once, where no retry looks.
    if (writer.lastPlan() && writer.lastFailure() == PackageWriter::Failure::Content) {
        QString why;
        const std::optional<QString> set =
            keepIn(failedFolder(), *writer.lastPlan(), input,
                   {{kReasonKey, error}, {kFailedAtKey, QDateTime::currentDateTimeUtc()}}, &why);
        record.insert(EntryJournal::kEvent, EntryJournal::kLost);
        if (set) {
            record.insert(EntryJournal::kFailedEntry, *set);
            diagError(
                QStringLiteral("PackageQueue: the package of %1 cannot be made and is set aside "
                               "as %2: %3")
                    .arg(input.value(sPrefCustomerIdKey).toString(), failedEntryPath(*set), error));
        } else {
            error += QStringLiteral("; it cannot be kept: ") + why;
        }
        record.insert(EntryJournal::kError, error);
        // No retry could make it, so it is safe once its guest data is kept somewhere: set aside,
        // or at least in the journal.
        const bool journaled = EntryJournal::append(record, fJournal);
        return set.has_value() || journaled;
    }
    std::optional<QString> kept;
    // Without a plan there is no photo or target path to store, so the package can only be
    // journaled as lost.
    if (writer.lastPlan()) {
        QString why;
        kept = keep(*writer.lastPlan(), input, &why);
        if (!kept) {
            error += QStringLiteral("; it cannot be kept for later: ") + why;
        }
    }
    record.insert(EntryJournal::kEvent, kept ? EntryJournal::kKept : EntryJournal::kLost);
    record.insert(EntryJournal::kError, error);
    if (kept) {
        record.insert(EntryJournal::kWaiting, *kept);
        diag(QStringLiteral("PackageQueue: the package of %1 waits as %2 to be written")
                 .arg(input.value(sPrefCustomerIdKey).toString(), *kept));
    }
    EntryJournal::append(record, fJournal);
    // The journal does not count here, unlike for a content failure: a retry needs the entry and
    // cannot work from a journal record.
    return kept.has_value();
}

// Tries the write once more and keeps the package only if that fails. A content failure is kept
// waiting as well, and the next retry that meets it again sets it aside. On false nothing has been
// journaled, and the reason is in error, which may be null.
bool PackageQueue::settleUnsaved(const PackagePlan &plan, const QVariantMap &input,
                                 QString *error) const
{
    QVariantMap record = recordOf(plan.customerId, input);
    PackageWriter writer;
    if (writer.writePlanned(plan)) {
        record.insert(EntryJournal::kEvent, EntryJournal::kWritten);
        record.insert(EntryJournal::kPackage, writer.lastWrittenPath());
        EntryJournal::append(record, fJournal);
        return true;
    }
    QString why;
    const std::optional<QString> kept = keep(plan, input, &why);
    if (!kept) {
        if (error) {
            *error = writer.lastError() + QStringLiteral("; it cannot be kept for later: ") + why;
        }
        return false;
    }
    record.insert(EntryJournal::kEvent, EntryJournal::kKept);
    record.insert(EntryJournal::kError, writer.lastError());
    record.insert(EntryJournal::kWaiting, *kept);
    diag(QStringLiteral("PackageQueue: the package of %1 waits as %2 to be written")
             .arg(plan.customerId, *kept));
    EntryJournal::append(record, fJournal);
    return true;
}

// Leaves no entry in either folder: the journal record is all that this keeps of the package.
void PackageQueue::recordUnwritten(const QVariantMap &input, const QString &reason) const
{
    QVariantMap record = recordOf(input.value(sPrefCustomerIdKey).toString(), input);
    record.insert(EntryJournal::kEvent, EntryJournal::kLost);
    record.insert(EntryJournal::kError, reason);
    EntryJournal::append(record, fJournal);
}

bool PackageQueue::makeFolder() const
{
    return makePrivateFolder(fFolder) && makePrivateFolder(failedFolder());
}

// Works in three steps: the entry is written to the failed folder, the photo follows, and the
// waiting entry goes last. Until the first step succeeds the waiting entry is unchanged; after it,
// retryAll recognises the name in the failed folder and finishes the move instead of writing the
// package.
bool PackageQueue::moveToFailed(const QString &name, const QString &reason) const
{
    QString why;
    QVariantMap entry = PropertyList::readFile(entryPath(name), &why).toMap();
    // An entry that cannot be read comes back as an empty map, and writing that to the failed
    // folder would replace its data with nothing but a reason.
    if (entry.isEmpty()) {
        diagError(QStringLiteral("PackageQueue: %1 cannot be set aside as failed: %2")
                      .arg(entryPath(name), why));
        return false;
    }
    entry.insert(kReasonKey, reason);
    entry.insert(kFailedAtKey, QDateTime::currentDateTimeUtc());
    if (!makePrivateFolder(failedFolder())) {
        diagError(QStringLiteral("PackageQueue: cannot make the folder %1; %2 stays waiting")
                      .arg(failedFolder(), name));
        return false;
    }
    if (!PropertyListFile::write(entry, failedEntryPath(name), &why, 0600)) {
        diagWarning(QStringLiteral("PackageQueue: %1; %2 stays waiting").arg(why, name));
        return false;
    }
    return finishMoveToFailed(name, entry);
}

// Can be run again after a kill at any point. If the photo was moved but the entry not yet
// removed, the copy is no longer in the waiting folder, so the rename is skipped and only the
// removal is left.
bool PackageQueue::finishMoveToFailed(const QString &name, const QVariantMap &failedEntry) const
{
    const QString copyName = failedEntry.value(kSourceKey).toString();
    const QString copy = QDir(fFolder).filePath(copyName);
    if (!copyName.isEmpty() && QFileInfo::exists(copy) &&
        !QFile::rename(copy, QDir(failedFolder()).filePath(copyName))) {
        diagError(QStringLiteral("PackageQueue: cannot move %1 into %2; %3 stays waiting")
                      .arg(copy, failedFolder(), name));
        return false;
    }
    // Last, because a retry comes back to an unfinished move only while this entry is still
    // listed.
    QFile::remove(entryPath(name));
    diagError(
        QStringLiteral("PackageQueue: the package of %1 cannot be made and is set aside as %2: %3")
            .arg(failedEntry.value(kCustomerIdKey).toString(), failedEntryPath(name),
                 failedEntry.value(kReasonKey).toString()));
    return true;
}

std::optional<QString> PackageQueue::keep(const PackagePlan &plan, const QVariantMap &input,
                                          QString *error) const
{
    return keepIn(fFolder, plan, input, {}, error);
}

// Returns the entry's name without suffix, which the copy shares. The random part is OR-ed with
// 0x10000000 so that it has eight hex digits: 0x2a becomes 1000002a. It tells apart packages kept
// in the same millisecond. error may be null.
std::optional<QString> PackageQueue::keepIn(const QString &folder, const PackagePlan &plan,
                                            const QVariantMap &input, const QVariantMap &extra,
                                            QString *error) const
{
    const auto failWith = [&](const QString &reason) -> std::optional<QString> {
        diagWarning(QStringLiteral("PackageQueue: %1").arg(reason));
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (!makePrivateFolder(folder)) {
        return failWith(QStringLiteral("cannot make the folder %1").arg(folder));
    }
    // Names sort in the order the packages were kept.
    const QString name =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz-")) +
        QString::number(QRandomGenerator::global()->generate() | 0x10000000u, 16);
    const QString suffix = QFileInfo(plan.source).suffix().toLower();
    const QString copyName =
        name + QLatin1Char('.') + (suffix.isEmpty() ? QStringLiteral("img") : suffix);
    const QString copyPath = QDir(folder).filePath(copyName);
    QString why;
    // A kill after this step leaves a copy that no entry names, which forgetBefore sweeps up
    // later.
    if (!copyDurably(plan.source, copyPath, &why)) {
        return failWith(why);
    }
    // The source is stored as a bare file name, so the entry stays right when it and its copy move
    // to the failed folder. The original photo's path is kept separately and is not read by a
    // retry.
    QVariantMap entry{
        {kCustomerIdKey, plan.customerId},
        {kGuestDataKey, plan.guestData},
        {kSourceKey, copyName},
        {kPackagePathKey, plan.packagePath},
        {kPhotoKey, plan.source},
        {kInputKey, input},
        {kKeptAtKey, QDateTime::currentDateTimeUtc()},
    };
    // Values in extra win over those of the same key. For the waiting folder it is empty;
    // recordSubmit passes the reason and time of the failure.
    entry.insert(extra);
    if (!PropertyListFile::write(entry, QDir(folder).filePath(name + kEntrySuffix), &why, 0600)) {
        // Without its entry the copy would be of no use to a retry.
        QFile::remove(copyPath);
        return failWith(why);
    }
    return name;
}

// Counts names without opening the files, so an unreadable entry counts too. A folder that does
// not exist gives 0.
int PackageQueue::waitingCount() const
{
    return static_cast<int>(
        QDir(fFolder).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files).size());
}

int PackageQueue::failedCount() const
{
    return static_cast<int>(
        QDir(failedFolder()).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files).size());
}

// Gives the failed entries the form of journal records, oldest failure first. An unreadable entry
// is listed as well, with an empty time and the read error as its reason, so the list does not
// hide it.
QList<QVariantMap> PackageQueue::failedRecords() const
{
    QList<std::pair<QDateTime, QVariantMap>> found;
    const QStringList names =
        QDir(failedFolder()).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files, QDir::Name);
    for (const QString &fileName : names) {
        const QString name = fileName.chopped(kEntrySuffix.size());
        QString why;
        const QVariantMap entry = PropertyList::readFile(failedEntryPath(name), &why).toMap();
        const QDateTime failedAt = entry.value(kFailedAtKey).toDateTime();
        QVariantMap record =
            recordOf(entry.value(kCustomerIdKey).toString(), entry.value(kInputKey).toMap());
        record.insert(EntryJournal::kTime,
                      failedAt.isValid() ? localTimeText(failedAt) : QString());
        record.insert(EntryJournal::kEvent, EntryJournal::kLost);
        record.insert(EntryJournal::kError, entry.isEmpty()
                                                ? QStringLiteral("cannot be read: %1").arg(why)
                                                : entry.value(kReasonKey).toString());
        record.insert(EntryJournal::kFailedEntry, name);
        found.append({failedAt, record});
    }
    // The names were listed in the order of keeping, and the stable sort preserves that order
    // among equal failure times.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QVariantMap> records;
    for (const auto &[time, record] : found) {
        records.append(record);
    }
    return records;
}

// Without a time every entry goes, whatever its age. The result counts removed entries; the copies
// and stray files removed with them are not counted.
int PackageQueue::forgetBefore(const std::optional<QDateTime> &before) const
{
    // A copy is written before the entry that names it: one without an entry that is younger
    // than this may belong to a keep in progress.
    constexpr int kKeepInProgressSeconds = 60;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto isOld = [&](const QDateTime &time) {
        // The comparison is strict: something kept exactly at before stays.
        return !before || !time.isValid() || time < *before;
    };
    int removed = 0;
    if (!QFileInfo(fFolder).isDir() && !QFileInfo(failedFolder()).isDir()) {
        return removed;
    }
    // The waiting folder's lock, which retries hold; a queue without one has no retry to wait for.
    std::optional<QueueLock> held;
    // Waits until a running retry is done, so that entries do not vanish under it. Opening the
    // lock creates its file, which needs the folder to be there.
    if (QFileInfo(fFolder).isDir()) {
        held.emplace(fFolder, true);
    }
    for (const QString &folder : {fFolder, failedFolder()}) {
        const QDir dir(folder);
        // Entries and copies whose write a kill cut short.
        AtomicFile::removeLeftoverTemporaries(folder, kKeepInProgressSeconds,
                                              QStringLiteral("PackageQueue"));
        // Copies whose entries stay; the sweep below must spare them.
        QSet<QString> named;
        for (const QString &fileName :
             dir.entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files, QDir::Name)) {
            const QString path = dir.filePath(fileName);
            QString why;
            const QVariantMap entry = PropertyList::readFile(path, &why).toMap();
            // Reduced to a bare file name, so a stored source with a path in it cannot lead the
            // removal out of this folder.
            const QString copy = QFileInfo(entry.value(kSourceKey).toString()).fileName();
            QDateTime keptAt = entry.value(kKeptAtKey).toDateTime();
            // An unreadable entry has no time of its own, so the file's last change stands in and
            // it can still grow old.
            if (!keptAt.isValid()) {
                keptAt = QFileInfo(path).lastModified();
            }
            if (!isOld(keptAt)) {
                named.insert(copy);
                continue;
            }
            if (QFile::remove(path)) {
                ++removed;
                if (!copy.isEmpty()) {
                    QFile::remove(dir.filePath(copy));
                }
            } else {
                // The entry is still there and needs its photo, so the sweep must leave the copy
                // alone.
                named.insert(copy);
                diag(QStringLiteral("PackageQueue: cannot remove %1").arg(path));
            }
        }
        // Hidden files are not listed unless asked for, so .lock is spared although no entry names
        // it.
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files, QDir::Name)) {
            if (file.fileName().endsWith(kEntrySuffix) || named.contains(file.fileName())) {
                continue;
            }
            const QDateTime changed = file.lastModified();
            // The 60 seconds hold even when everything is to go: a stray copy changed 20 seconds
            // ago stays, one changed 300 seconds ago is removed.
            if (changed.secsTo(now) > kKeepInProgressSeconds && isOld(changed)) {
                QFile::remove(file.filePath());
            }
        }
    }
    return removed;
}

// Goes through the waiting entries once, oldest first, under the lock, so that two retries do not
// write the same package. Each listed entry ends up counted once, as written, failed or still
// waiting.
PackageQueue::Outcome PackageQueue::retryAll(Lock lock) const
{
    Outcome outcome;
    if (!QFileInfo(fFolder).isDir()) {
        return outcome;
    }
    const QueueLock held(fFolder, lock == Lock::Wait);
    // Nothing is touched without the lock; the caller still learns how many packages wait and
    // whether another holder is the cause.
    if (!held.held()) {
        outcome.busy = held.busy();
        outcome.waiting = waitingCount();
        return outcome;
    }
    // The list is taken once, so a package kept during this run waits for the next one.
    const QStringList names =
        QDir(fFolder).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files, QDir::Name);
    for (const QString &fileName : names) {
        const QString name = fileName.chopped(kEntrySuffix.size());
        QString why;
        // Set aside already by a move that a kill cut short: the move is finished.
        if (const QVariantMap failed = PropertyList::readFile(failedEntryPath(name)).toMap();
            !failed.isEmpty()) {
            if (finishMoveToFailed(name, failed)) {
                ++outcome.failed;
            } else {
                ++outcome.waiting;
            }
            continue;
        }
        const QVariantMap entry = PropertyList::readFile(entryPath(name), &why).toMap();
        // The plan points to the copy in the waiting folder, because the original photo may have
        // changed or gone since the submit.
        const QString copyPath = QDir(fFolder).filePath(entry.value(kSourceKey).toString());
        const PackagePlan plan{entry.value(kCustomerIdKey).toString(),
                               entry.value(kGuestDataKey).toMap(), copyPath,
                               entry.value(kPackagePathKey).toString()};
        // An unreadable or incomplete entry is left for a person to look at and counts as waiting
        // in each run.
        if (plan.customerId.isEmpty() || plan.packagePath.isEmpty() ||
            entry.value(kSourceKey).toString().isEmpty()) {
            diagWarning(
                QStringLiteral("PackageQueue: %1 is no waiting package and stays where it is: %2")
                    .arg(entryPath(name), why));
            ++outcome.waiting;
            continue;
        }
        QVariantMap record = recordOf(plan.customerId, entry.value(kInputKey).toMap());
        record.insert(EntryJournal::kWaiting, name);
        PackageWriter writer;
        // The day's folder is made again, never the for-web-upload folder itself: a folder that
        // is gone (a share not mounted) is waited for rather than made anew where the uploader
        // does not look.
        const QString uploadFolder = QFileInfo(QFileInfo(plan.packagePath).path()).path();
        if (!QFileInfo(uploadFolder).isDir()) {
            record.insert(EntryJournal::kEvent, EntryJournal::kRetryFailed);
            record.insert(
                EntryJournal::kError,
                QStringLiteral("the for-web-upload folder %1 is not there").arg(uploadFolder));
            EntryJournal::append(record, fJournal);
            ++outcome.waiting;
        } else if (const std::optional<QString> earlier = writtenBefore(plan);
                   earlier || writer.writePlanned(plan)) {
            // With an earlier package found the writer has not run, so its last path must not be
            // used.
            const QString package = earlier ? *earlier : writer.lastWrittenPath();
            record.insert(EntryJournal::kEvent, EntryJournal::kRetried);
            record.insert(EntryJournal::kPackage, package);
            // Journaled before the entry is removed: a kill in between makes the next retry find
            // the package through writtenBefore and record it again, rather than leave it out of
            // the journal.
            EntryJournal::append(record, fJournal);
            // The entry first: a copy without its entry is never taken for a waiting package.
            QFile::remove(entryPath(name));
            QFile::remove(copyPath);
            ++outcome.written;
            diag(QStringLiteral("PackageQueue: the waiting package %1 is written%2: %3")
                     .arg(name,
                          earlier ? QStringLiteral(" (by an earlier retry that was cut short)")
                                  : QString(),
                          package));
        } else if (writer.lastFailure() == PackageWriter::Failure::Content) {
            // The entry is about to leave the waiting folder, so the record names it as a failed
            // entry instead.
            record.remove(EntryJournal::kWaiting);
            record.insert(EntryJournal::kEvent, EntryJournal::kLost);
            record.insert(EntryJournal::kError, writer.lastError());
            record.insert(EntryJournal::kFailedEntry, name);
            // In the journal first: a kill before the move leaves it waiting, to be found out
            // again.
            EntryJournal::append(record, fJournal);
            if (moveToFailed(name, writer.lastError())) {
                ++outcome.failed;
            } else {
                // The entry is still in the waiting folder, and the next retry takes it up again.
                ++outcome.waiting;
            }
        } else {
            // Other failures may pass, so the entry and its copy stay as they are for the next
            // run.
            record.insert(EntryJournal::kEvent, EntryJournal::kRetryFailed);
            record.insert(EntryJournal::kError, writer.lastError());
            EntryJournal::append(record, fJournal);
            ++outcome.waiting;
        }
    }
    return outcome;
}
