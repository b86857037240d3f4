#include "package/PackageQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"

namespace {

const QString kEntrySuffix = QStringLiteral(".plist");
// Keys of a waiting package's property list.
const QString kCustomerIdKey = QStringLiteral("customerId");
const QString kGuestDataKey = QStringLiteral("guestData");
const QString kSourceKey = QStringLiteral("source"); // the photo's copy, beside the entry
const QString kPackagePathKey = QStringLiteral("packagePath");
const QString kPhotoKey = QStringLiteral("photo"); // what the picture was made from at submit
const QString kInputKey = QStringLiteral("input");
const QString kKeptAtKey = QStringLiteral("keptAt");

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

// Copies the photo and flushes the copy to the disk; it appears complete or not at all.
bool copyDurably(const QString &from, const QString &to, QString *error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(from, source.errorString());
        return false;
    }
    QSaveFile copy(to);
    if (!copy.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(to, copy.errorString());
        return false;
    }
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (copy.write(chunk) != chunk.size()) {
            break;
        }
    }
    if (source.error() != QFileDevice::NoError || !copy.commit()) {
        *error = QStringLiteral("cannot copy %1 to %2: %3")
                     .arg(from, to,
                          source.error() != QFileDevice::NoError ? source.errorString()
                                                                 : copy.errorString());
        return false;
    }
    return true;
}

// The journal record of an entry (input: the package dictionary of the submit), without its
// event.
QVariantMap recordOf(const QString &customerId, const QVariantMap &input)
{
    return {{EntryJournal::kCustomerId, customerId},
            {EntryJournal::kPhoto, input.value(QStringLiteral("imageFilePath")).toString()},
            {EntryJournal::kGuest, input}};
}

// Holds the queue's lock file for as long as it lives.
class QueueLock
{
public:
    QueueLock(const QString &folder, bool wait)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.lock"));
        fFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fFd < 0) {
            diag(QStringLiteral("PackageQueue: cannot open the lock of %1: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        int result = 0;
        do {
            result = ::flock(fFd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (result != 0 && errno == EINTR);
        fHeld = result == 0;
        fBusy = !fHeld && errno == EWOULDBLOCK;
    }
    ~QueueLock()
    {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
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

QString PackageQueue::entryPath(const QString &name) const
{
    return QDir(fFolder).filePath(name + kEntrySuffix);
}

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
    std::optional<QString> kept;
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
    return kept.has_value();
}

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

void PackageQueue::recordUnwritten(const QVariantMap &input, const QString &reason) const
{
    QVariantMap record = recordOf(input.value(sPrefCustomerIdKey).toString(), input);
    record.insert(EntryJournal::kEvent, EntryJournal::kLost);
    record.insert(EntryJournal::kError, reason);
    EntryJournal::append(record, fJournal);
}

bool PackageQueue::makeFolder() const
{
    return makePrivateFolder(fFolder);
}

std::optional<QString> PackageQueue::keep(const PackagePlan &plan, const QVariantMap &input,
                                          QString *error) const
{
    const auto failWith = [&](const QString &reason) -> std::optional<QString> {
        diag(QStringLiteral("PackageQueue: %1").arg(reason));
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (!makeFolder()) {
        return failWith(QStringLiteral("cannot make the folder %1").arg(fFolder));
    }
    // Names sort in the order the packages were kept.
    const QString name =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz-")) +
        QString::number(QRandomGenerator::global()->generate() | 0x10000000u, 16);
    const QString suffix = QFileInfo(plan.source).suffix().toLower();
    const QString copyName =
        name + QLatin1Char('.') + (suffix.isEmpty() ? QStringLiteral("img") : suffix);
    const QString copyPath = QDir(fFolder).filePath(copyName);
    QString why;
    if (!copyDurably(plan.source, copyPath, &why)) {
        return failWith(why);
    }
    const QVariantMap entry{
        {kCustomerIdKey, plan.customerId},
        {kGuestDataKey, plan.guestData},
        {kSourceKey, copyName},
        {kPackagePathKey, plan.packagePath},
        {kPhotoKey, plan.source},
        {kInputKey, input},
        {kKeptAtKey, QDateTime::currentDateTimeUtc()},
    };
    if (!PropertyList::writeFile(entry, entryPath(name), &why)) {
        QFile::remove(copyPath);
        return failWith(why);
    }
    return name;
}

int PackageQueue::waitingCount() const
{
    return static_cast<int>(
        QDir(fFolder).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files).size());
}

PackageQueue::Outcome PackageQueue::retryAll(Lock lock) const
{
    Outcome outcome;
    if (!QFileInfo(fFolder).isDir()) {
        return outcome;
    }
    const QueueLock held(fFolder, lock == Lock::Wait);
    if (!held.held()) {
        outcome.busy = held.busy();
        outcome.waiting = waitingCount();
        return outcome;
    }
    const QStringList names =
        QDir(fFolder).entryList({QLatin1Char('*') + kEntrySuffix}, QDir::Files, QDir::Name);
    for (const QString &fileName : names) {
        const QString name = fileName.chopped(kEntrySuffix.size());
        QString why;
        const QVariantMap entry = PropertyList::readFile(entryPath(name), &why).toMap();
        const QString copyPath = QDir(fFolder).filePath(entry.value(kSourceKey).toString());
        const PackagePlan plan{entry.value(kCustomerIdKey).toString(),
                               entry.value(kGuestDataKey).toMap(), copyPath,
                               entry.value(kPackagePathKey).toString()};
        if (plan.customerId.isEmpty() || plan.packagePath.isEmpty() ||
            entry.value(kSourceKey).toString().isEmpty()) {
            diag(QStringLiteral("PackageQueue: %1 is no waiting package and stays where it is: %2")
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
        } else if (writer.writePlanned(plan)) {
            record.insert(EntryJournal::kEvent, EntryJournal::kRetried);
            record.insert(EntryJournal::kPackage, writer.lastWrittenPath());
            EntryJournal::append(record, fJournal);
            // The entry first: a copy without its entry is never taken for a waiting package.
            QFile::remove(entryPath(name));
            QFile::remove(copyPath);
            ++outcome.written;
            diag(QStringLiteral("PackageQueue: the waiting package %1 is written: %2")
                     .arg(name, writer.lastWrittenPath()));
        } else {
            record.insert(EntryJournal::kEvent, EntryJournal::kRetryFailed);
            record.insert(EntryJournal::kError, writer.lastError());
            EntryJournal::append(record, fJournal);
            ++outcome.waiting;
        }
    }
    return outcome;
}
