/*
 * Sends the packages of a folder one at a time and files each by what the server answers. Folder
 * changes, the rescan timer and finished exchanges call schedule(), which runs one timer for
 * pump(); pump() picks a package and send() hands it to the controller. The result comes from the
 * worker thread through Owner to finished(), which files the package or sets a wait and schedules
 * the next round. While fSending is set, pump() starts nothing. Nothing runs before start(), and
 * after stop() nothing is scheduled again.
 */
#include "upload/PackageUploader.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

#include "logging/AppPaths.h"
#include "logging/Diagnostics.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsFile.h"
#include "upload/UploadError.h"
#include "util/LocalNotificationCenter.h"
#include "util/watcher.h"

using namespace std::chrono_literals;

namespace {

const QString kThumbnailPath = QStringLiteral("thumbnailPath");
const QString kEmails = QStringLiteral("emails");
const QString kStatus = QStringLiteral("status");
const QString kMessage = QStringLiteral("message");

// What a package's embedded guest data lacks for an upload; empty when it can be sent.
QString whyNotSendable(const QVariant &guestData)
{
    // Data that is null or no map turns into an empty map here, so such a file is caught by the
    // first check.
    const QVariant entry = guestData.toMap().value(KVNorvaleInfo);
    if (entry.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("the file carries no guest data (%1): it is not an upload package")
            .arg(KVNorvaleInfo);
    const QVariantMap info = entry.toMap();
    const QVariant emails = info.value(kEmails);
    // Only the presence of a list is checked; an empty one passes.
    if (emails.typeId() != QMetaType::QVariantList && emails.typeId() != QMetaType::QStringList)
        return QStringLiteral("the guest data has no \"emails\" list");
    const QVariant customer = info.value(sPrefCustomerIdKey);
    if (customer.typeId() != QMetaType::QString || customer.toString().isEmpty())
        return QStringLiteral("the guest data has no customer identifier (%1)")
            .arg(sPrefCustomerIdKey);
    return {};
}

// The server's words in an answer, for the ledger and the side file.
QString answerText(const QVariantMap &result)
{
    const QString status = SettingValue::toString(result.value(kStatus));
    const QString message = SettingValue::toString(result.value(kMessage));
    // Status "error" with message "quota" gives "status error: quota"; without a message the text
    // ends after the status.
    QString text = status.isEmpty() ? QStringLiteral("the answer has no status")
                                    : QStringLiteral("status %1").arg(status);
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return text;
}

} // namespace

// Receives the result on the exchange's worker thread and hands it to the uploader's thread.
class PackageUploader::Owner : public UploadControllerOwner
{
public:
    explicit Owner(PackageUploader *uploader)
        : fUploader(uploader)
    {
    }

    void didFinishExecuteWithResult(const QVariantMap &result) override
    {
        // The lambda holds its own copy of result, because the reference ends with this call while
        // finished() runs later from the event loop. With the uploader as context object, Qt drops
        // the call if the uploader is destroyed first.
        QMetaObject::invokeMethod(
            fUploader, [uploader = fUploader, result] { uploader->finished(result); },
            Qt::QueuedConnection);
    }

private:
    PackageUploader *fUploader;
};

std::optional<std::chrono::milliseconds> UploaderSettings::seconds(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Written as a negation so that NaN, which compares false with everything, is refused as well.
    if (!ok || !(number > 0) || number >= 86'400)
        return std::nullopt;
    // Fractions count: 2.5 gives 2500 ms. A value such as 0.0001 would be cut to 0 ms and is
    // raised to 1, so a timer never gets a zero interval from here.
    return std::chrono::milliseconds(std::max<qint64>(1, qint64(number * 1000)));
}

QString UploaderSettings::safeName(const QString &name)
{
    QString safe = name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // The prefix keeps the name from being empty, "." or "..", none of which could name an entry
    // of its own in a folder: ".x" becomes "uploader.x".
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QStringLiteral("uploader"));
    return safe;
}

UploaderSettings UploaderSettings::fromValues(const QVariantMap &values)
{
    UploaderSettings settings;
    // The defaults go in first; a setting below replaces its default only once it has passed its
    // check.
    settings.sourceFolder = AppPaths::uploaderDefaultSourceFolder();
    settings.uploaderName = safeName(QSysInfo::machineHostName());
    settings.accountFile = AppPaths::settingsFilePath();
    settings.ledgerFile = AppPaths::uploaderStateFolder() + QStringLiteral("/ledger.tsv");

    const QString folder = values.value(kSourceFolderKey).toString();
    if (values.contains(kSourceFolderKey)) {
        if (values.value(kSourceFolderKey).typeId() == QMetaType::QString &&
            QDir::isAbsolutePath(folder))
            settings.sourceFolder = QDir::cleanPath(folder);
        else
            diag(QStringLiteral("%1 must be an absolute path; the default folder is used")
                     .arg(kSourceFolderKey));
    }
    const QString name = SettingValue::toString(values.value(kUploaderNameKey));
    if (!name.isEmpty())
        settings.uploaderName = safeName(name);
    const struct
    {
        const QString &key;
        std::chrono::milliseconds *field;
    } times[] = {{kRetryFirstKey, &settings.retryFirst},
                 {kRetryMaxKey, &settings.retryMax},
                 {kRescanKey, &settings.rescan},
                 {kClaimTimeoutKey, &settings.claimTimeout}};
    // A missing key keeps its default silently; only a value that is present but unusable is
    // reported.
    for (const auto &time : times) {
        if (!values.contains(time.key))
            continue;
        if (const auto value = seconds(values.value(time.key)))
            *time.field = *value;
        else
            diag(QStringLiteral("%1 must be a number of seconds above 0 and below a day; the "
                                "default is used")
                     .arg(time.key));
    }
    return settings;
}

PackageUploader::PackageUploader(UploaderSettings settings, QObject *parent)
    : QObject(parent)
    , fSettings(std::move(settings))
    , fFolder(fSettings.sourceFolder, fSettings.uploaderName)
    , fLedger(fSettings.ledgerFile)
    , fController(std::make_unique<UploadController>())
    , fOwner(std::make_unique<Owner>(this))
{
    // Hold and retry times are milliseconds on this clock, so they mean nothing to a later run and
    // are not kept for one.
    fClock.start();
    fController->setFOwner(fOwner.get());
    // Each round has to ask for the next one, through schedule().
    fPumpTimer.setSingleShot(true);
    connect(&fPumpTimer, &QTimer::timeout, this, &PackageUploader::pump);
    connect(&fRescanTimer, &QTimer::timeout, this, &PackageUploader::rescan);
    connect(&fBeatTimer, &QTimer::timeout, this, [this] { fFolder.beat(); });
}

PackageUploader::~PackageUploader()
{
    stop();
}

bool PackageUploader::start()
{
    if (!fFolder.prepare())
        return false;
    // The answers other than "ok" that packages got before a restart still count.
    for (const UploadLedger::Entry &entry : fLedger.read()) {
        // Replays the entries in order: a refusal adds one, an error leaves the count alone, and
        // any other result clears it. Two refusals before the restart make the next one the third.
        // The waits are not restored, so a package still claimed is tried at once.
        if (entry.result == UploadLedger::kRefused)
            ++fRefusals[entry.package];
        else if (entry.result != UploadLedger::kError)
            fRefusals.remove(entry.package);
    }
    diag(QStringLiteral("Uploading the packages of [%1] as [%2]")
             .arg(fFolder.root(), fFolder.uploaderName()));
    // Beats come often enough that even a short claim time-out never takes a live claim.
    fBeatTimer.start(std::min(std::chrono::milliseconds(30s), fSettings.claimTimeout / 4));
    fRescanTimer.start(fSettings.rescan);
    startWatching();
    // The first round does not wait for the rescan interval to pass.
    rescan();
    return true;
}

void PackageUploader::stop()
{
    // The destructor calls stop() too, so a second call has to do nothing.
    if (fStopped)
        return;
    // Set before anything is torn down: a result or folder change already queued for this thread
    // then finds the flag and does nothing.
    fStopped = true;
    fPumpTimer.stop();
    fRescanTimer.stop();
    fBeatTimer.stop();
    stopWatching();
    // Ends the exchange under way; its package stays in the in-flight folder.
    fController.reset();
    if (fSending)
        diag(QStringLiteral("Stopped while sending [%1]; it stays claimed and goes out at the "
                            "next start")
                 .arg(fSending->key()));
    fSending.reset();
}

void PackageUploader::startWatching()
{
    LocalNotificationCenter &center = LocalNotificationCenter::defaultCenter();
    // Taken on the watching thread itself, so that stop() can always end the watch it started.
    center.addObserver(
        this, QStringLiteral("WatcherStarted"),
        [this](QObject *, const QVariant &info) {
            const auto loop =
                info.toMap().value(QStringLiteral("CFRunLoopRef")).value<WatcherRunLoopRef>();
            // The lock settles the race with stopWatching(). Either the loop is stored first and
            // stopWatching() stops it, or the stop request comes first and is seen here. Without
            // this the join could wait for a loop that nobody ends.
            const std::lock_guard lock(fWatchMutex);
            fWatchLoop = loop;
            if (fWatchStopping && loop)
                loop->stop();
        },
        Qt::DirectConnection);
    // schedule() works on a QTimer, which only the thread it lives in may start, so this observer
    // does not ask for a direct call as the one above does.
    center.addObserver(
        this, QStringLiteral("WatcherItemChanged"),
        [this](QObject *, const QVariant &) { schedule(); }, Qt::AutoConnection);
    // The thread gets its own copy of the path and so never touches the uploader's folder object.
    const QString root = fFolder.root();
    fWatchThread = std::thread([root] { doInstallTheWatcher(root); });
}

void PackageUploader::stopWatching()
{
    {
        // Held only for this block: the watching thread may need the same lock to report its loop,
        // and joining with it held would deadlock.
        const std::lock_guard lock(fWatchMutex);
        fWatchStopping = true;
        if (fWatchLoop)
            fWatchLoop->stop();
    }
    // Not joinable when start() was never called or failed, as no thread was made then.
    if (fWatchThread.joinable())
        fWatchThread.join();
}

void PackageUploader::schedule(std::chrono::milliseconds after)
{
    if (fStopped)
        return;
    const auto left = std::chrono::milliseconds(fPumpTimer.remainingTime());
    // The earlier time wins, so a burst of folder changes leads to one round. With 200 ms left, a
    // request for 5 s changes nothing; with 5 s left, a request for 200 ms restarts the timer. The
    // later request is not lost, because pump() works out the remaining waits anew.
    if (fPumpTimer.isActive() && left <= after)
        return;
    fPumpTimer.start(after);
}

void PackageUploader::rescan()
{
    if (fStopped)
        return;
    fFolder.takeBackStaleClaims(fSettings.claimTimeout);
    schedule();
}

std::chrono::milliseconds PackageUploader::backoff(int failures) const
{
    std::chrono::milliseconds wait = fSettings.retryFirst;
    // Doubles from the first wait up to the maximum: with 5 s and 60 s, failures 1 to 5 give 5,
    // 10, 20, 40 and 60 s. The loop ends once the maximum is reached, so a long run of failures
    // cannot overflow the value.
    for (int i = 1; i < failures && wait < fSettings.retryMax; ++i)
        wait *= 2;
    return std::min(wait, fSettings.retryMax);
}

UploadAccount PackageUploader::readAccount() const
{
    // Read afresh for each round, so a changed server or password takes effect without a restart.
    return UploadAccount::fromValues(SettingsFile::read(fSettings.accountFile).values);
}

void PackageUploader::record(const UploadFolder::Package &package, const QString &result,
                             const QString &message)
{
    fLedger.append({QDateTime::currentDateTime(), package.key(), result, message}, fSendingSecret);
}

void PackageUploader::pump()
{
    if (fStopped || fSending)
        return;
    const qint64 now = fClock.elapsed();
    // A folder change or rescan can bring the round forward, so the hold after a transport error
    // is checked here and not left to the timer.
    if (now < fHoldUntilMs) {
        schedule(std::chrono::milliseconds(fHoldUntilMs - now));
        return;
    }
    const UploadAccount account = readAccount();
    if (!account.hasUsableHost()) {
        if (!fReportedNoHost)
            diag(QStringLiteral("No usable upload server is set (%1 in [%2]): the packages wait "
                                "in [%3]")
                     .arg(sPrefUploadServerHost, fSettings.accountFile, fFolder.root()));
        fReportedNoHost = true;
        // Schedules nothing: the next rescan or folder change looks for a host again. The flag
        // keeps the log to one line until a usable host has been seen.
        return;
    }
    fReportedNoHost = false;

    // Own claims first: packages left by a kill, and those waiting to be tried again.
    std::optional<qint64> nextRetry;
    for (const UploadFolder::Package &package : fFolder.claimed()) {
        // A package without a retry time gets 0 and is due at once, which covers claims left from
        // an earlier run.
        const qint64 at = fRetryAtMs.value(package.key(), 0);
        if (at > now) {
            // Keeps the earliest retry: with now at 5000 and packages due at 9000 and 7000, the
            // next round comes in 2000 ms.
            nextRetry = std::min(nextRetry.value_or(at), at);
            continue;
        }
        // False means that the package could not be sent and went to the failed ones, so the loop
        // goes on to the next.
        if (send(package, account))
            return;
    }
    for (const UploadFolder::Package &package : fFolder.waiting()) {
        // Only a claimed package is sent; when the claim yields nothing, the next one is tried.
        const std::optional<UploadFolder::Package> claimed = fFolder.claim(package);
        if (claimed && send(*claimed, account))
            return;
    }
    // Reached only when no exchange was started. After a started one, finished() schedules the
    // next round, which works out the retries again.
    if (nextRetry)
        schedule(std::chrono::milliseconds(*nextRetry - now));
}

bool PackageUploader::send(const UploadFolder::Package &package, const UploadAccount &account)
{
    const QVariant guestData = RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package.path);
    const QString why = whyNotSendable(guestData);
    if (!why.isEmpty()) {
        diag(QStringLiteral("[%1] cannot be sent: %2").arg(package.key(), why));
        fFolder.moveToFailed(package, why);
        record(package, UploadLedger::kFailed, why);
        return false;
    }
    QVariantMap info = guestData.toMap();
    QVariantMap entry = info.value(KVNorvaleInfo).toMap();
    // Replaces any path embedded in the file with where the package lies now. The maps are copies,
    // so the changed entry has to be put back into info.
    entry.insert(kThumbnailPath, package.path);
    info.insert(KVNorvaleInfo, entry);

    // From here until finished() clears it, this keeps pump() from starting a second exchange.
    fSending = package;
    fSendingSecret = account.password;
    diag(QStringLiteral("Sending [%1]").arg(package.key()));
    fController->doExecute(info, account);
    return true;
}

void PackageUploader::finished(const QVariantMap &result)
{
    if (fStopped || !fSending)
        return;
    const UploadFolder::Package package = *fSending;
    // Cleared before the result is looked at, so that whichever way this method ends, the next
    // round may send.
    fSending.reset();

    const QVariant error = result.value(kUploadErrorKey);
    if (error.isValid()) {
        const QVariantMap details = error.toMap();
        const QString description = details.value(QStringLiteral("description")).toString();
        // A transport error does not count against the package. It holds back the whole queue for
        // a wait that grows with each such failure in a row, and the package stays claimed with no
        // retry time of its own.
        if (details.value(QStringLiteral("domain")).toString() == kTransportErrorDomain) {
            ++fTransportFailures;
            const std::chrono::milliseconds wait = backoff(fTransportFailures);
            fHoldUntilMs = fClock.elapsed() + wait.count();
            record(package, UploadLedger::kError, description);
            diag(QStringLiteral("No answer for [%1] (%2); trying again in %3 s")
                     .arg(package.key(), description)
                     .arg(double(wait.count()) / 1000.0));
            schedule(wait);
            return;
        }
        // An answer came, but not one the parser can read (an HTML error page, say).
        fTransportFailures = 0;
        refused(package, description);
        schedule();
        return;
    }
    fTransportFailures = 0;
    if (SettingValue::toString(result.value(kStatus))
            .compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0) {
        // Forgotten so that a later package with the same key starts with a clean count.
        fRefusals.remove(package.key());
        fRetryAtMs.remove(package.key());
        fFolder.moveToSent(package);
        record(package, UploadLedger::kSent, answerText(result));
        diag(QStringLiteral("Sent [%1]").arg(package.key()));
    } else {
        refused(package, answerText(result));
    }
    schedule();
}

void PackageUploader::refused(const UploadFolder::Package &package, const QString &message)
{
    const int refusals = fRefusals.value(package.key(), 0) + 1;
    // With 3 tries allowed, the first and second refusal each set a wait and the third moves the
    // package to the failed ones.
    if (refusals >= fSettings.tries) {
        fRefusals.remove(package.key());
        fRetryAtMs.remove(package.key());
        const QString reason =
            QStringLiteral("The server did not accept the package in %1 tries; its last answer: %2")
                .arg(fSettings.tries)
                .arg(message);
        fFolder.moveToFailed(package, reason);
        record(package, UploadLedger::kFailed, message);
        diag(QStringLiteral("[%1] goes to Failed/: %2").arg(package.key(), message));
        return;
    }
    fRefusals.insert(package.key(), refusals);
    const std::chrono::milliseconds wait = backoff(refusals);
    // Only this package waits; unlike the hold after a transport error, the others go on being
    // sent.
    fRetryAtMs.insert(package.key(), fClock.elapsed() + wait.count());
    record(package, UploadLedger::kRefused, message);
    diag(QStringLiteral("[%1] was not accepted (%2); trying again in %3 s")
             .arg(package.key(), message)
             .arg(double(wait.count()) / 1000.0));
}
