#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "upload/UploadController.h"
#include "upload/UploadFolder.h"
#include "upload/UploadLedger.h"

class WatcherRunLoop;

// The uploader's own settings, from its settings file, each of which a command-line option may
// override for one run.
struct UploaderSettings
{
    // Settings keys of the uploader's own settings file.
    static inline const QString kSourceFolderKey = QStringLiteral("prefSourceFolder");
    static inline const QString kUploaderNameKey = QStringLiteral("prefUploaderName");
    static inline const QString kRetryFirstKey = QStringLiteral("prefRetryFirstSeconds");
    static inline const QString kRetryMaxKey = QStringLiteral("prefRetryMaxSeconds");
    static inline const QString kRescanKey = QStringLiteral("prefRescanSeconds");
    static inline const QString kClaimTimeoutKey = QStringLiteral("prefClaimTimeoutSeconds");

    // The folder it takes packages from and names in its folder-path replies.
    QString sourceFolder;
    // Its in-flight folder's name; unique among the uploaders of one folder (one per machine).
    QString uploaderName;
    // The wait after the first failure of an attempt; it doubles with each further failure up
    // to retryMax.
    std::chrono::milliseconds retryFirst{5'000};
    std::chrono::milliseconds retryMax{600'000};
    // The safety-net scan of the folder beside the watch.
    std::chrono::milliseconds rescan{30'000};
    // A claim whose uploader has shown no sign of life for this long is taken back.
    std::chrono::milliseconds claimTimeout{600'000};
    // Answers other than "ok" a package gets before it goes to Failed/.
    int tries = 5;
    // The file the account is read from at each attempt (the station's settings).
    QString accountFile;
    // The ledger of attempts.
    QString ledgerFile;

    // The defaults (source folder in the user's data folder, name from the host name, the
    // station's settings file, the ledger in the uploader's state folder) with the values of
    // settings over them; a value of the wrong kind or out of range is left out with a
    // diagnostic line.
    static UploaderSettings fromValues(const QVariantMap &settings);
    // A host name as an in-flight folder's name: letters, digits, ".", "-" and "_" only.
    static QString safeName(const QString &name);
    // Seconds as a time; none when not a positive number below a day.
    static std::optional<std::chrono::milliseconds> seconds(const QVariant &value);
};

// Sends every package that appears in the source folder's day folders: claims it, uploads it
// with the station's account, and moves it to Sent/ on "ok" or to Failed/ when it cannot be sent
// (see UploadFolder). One package is sent at a time, in the order they came.
//
// A transport failure (no network, time-out, refused connection, TLS) keeps the package claimed
// and holds every send for the backoff, doubling up to the maximum, for as long as it takes; an
// answer other than "ok" is tried again after the backoff until the tries are used up; a file
// that carries no guest data, or guest data without "emails" or "prefCustomerIdKey", goes to
// Failed/ at once. While no usable server host is set, packages wait where they are. A package
// is moved only after its answer, so an uploader killed in between sends it again at its next
// start: at most once more per kill.
class PackageUploader : public QObject
{
    Q_OBJECT

public:
    explicit PackageUploader(UploaderSettings settings, QObject *parent = nullptr);
    // Ends an exchange under way at once and leaves its package claimed.
    ~PackageUploader() override;

    const UploaderSettings &settings() const { return fSettings; }

    // Creates the folders, starts the watch, the rescan and the heartbeat, and looks at once.
    bool start();
    // Stops sending and watching; an exchange under way ends and its package stays claimed, to
    // be sent again at the next start.
    void stop();

private:
    class Owner;

    void schedule(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    void pump();
    void rescan();
    // Starts the exchange for a claimed package; false when it went to Failed/ instead.
    bool send(const UploadFolder::Package &package, const UploadAccount &account);
    void finished(const QVariantMap &result);
    void refused(const UploadFolder::Package &package, const QString &message);
    std::chrono::milliseconds backoff(int failures) const;
    void record(const UploadFolder::Package &package, const QString &result,
                const QString &message);
    UploadAccount readAccount() const;
    void startWatching();
    void stopWatching();

    UploaderSettings fSettings;
    UploadFolder fFolder;
    UploadLedger fLedger;
    std::unique_ptr<UploadController> fController;
    std::unique_ptr<Owner> fOwner;

    bool fStopped = false;
    // The package whose exchange runs, and the account it went with.
    std::optional<UploadFolder::Package> fSending;
    QString fSendingSecret;
    // Transport failures in a row, and when sending may go on after the last one.
    int fTransportFailures = 0;
    QElapsedTimer fClock;
    qint64 fHoldUntilMs = 0;
    // Per claimed package ("day/name"): answers other than "ok" so far (also those before a
    // restart, from the ledger), and when to try again.
    QHash<QString, int> fRefusals;
    QHash<QString, qint64> fRetryAtMs;
    bool fReportedNoHost = false;

    QTimer fPumpTimer;
    QTimer fRescanTimer;
    QTimer fBeatTimer;

    std::thread fWatchThread;
    std::mutex fWatchMutex;
    std::shared_ptr<WatcherRunLoop> fWatchLoop;
    bool fWatchStopping = false;
};
