#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "upload/UploadRequest.h"

// What receives the result of an upload exchange. It is called on the exchange's worker thread:
// an owner that touches widgets hands the result to the main thread itself.
class UploadControllerOwner
{
public:
    virtual ~UploadControllerOwner() = default;
    virtual void didFinishExecuteWithResult(const QVariantMap &result) = 0;
};

// The upload account, read from the settings store. Empty settings count as missing (null).
// The password must never reach a diagnostic line, a log or a result.
struct UploadAccount
{
    QString host;
    QString userName;
    QString password;
    QString event;
    QString clientId;

    // Reads the settings; call it on the thread that owns the settings store.
    static UploadAccount fromSettings();
    // The same from a settings dictionary as the settings file holds it (another program reads
    // the station's account without a store of its own).
    static UploadAccount fromValues(const QVariantMap &settings);

    // True when the host names a server a request can go to (no diagnostic line).
    bool hasUsableHost() const;
};

// Sends one guest entry (the package photo and the upload account's fields) to the upload server
// as a multipart/form-data POST, parses the XML answer and hands the result to its owner.
//
// The host setting is a bare host ("example.org", "10.0.0.5:8080") for http://HOST/index.php,
// or "https://HOST" for TLS with the certificate and host name checked against the system's CA
// store; anything else builds no request.
//
// The input is a guest-data dictionary: "KV_norvaleInfo" -> {"emails" (array, required),
// "prefCustomerIdKey" (text, required), "thumbnailPath" (the JPEG to send, optional)}.
//
// The result is {"NSError" -> {code, domain, description}} on a transport failure or an unusable
// answer, else the entries of the parsed answer. The HTTP status is not looked at.
class UploadController
{
public:
    UploadController();
    // Ends running exchanges at once (their owners hear nothing) and waits for their threads.
    ~UploadController();
    UploadController(const UploadController &) = delete;
    UploadController &operator=(const UploadController &) = delete;

    // The result of the last exchange; none before the first.
    std::optional<QVariantMap> fResultDictionary() const;
    UploadControllerOwner *fOwner() const;
    void setFOwner(UploadControllerOwner *owner);

    // Reads the account settings here, then runs the exchange on a new worker thread and
    // returns at once. Start another only after the owner has heard of this one.
    void doExecute(const QVariantMap &info);
    // The same with the given account.
    void doExecute(const QVariantMap &info, const UploadAccount &account);
    // The whole exchange on the calling thread.
    void doExecuteInThread(const QVariantMap &info);
    void doExecuteInThread(const QVariantMap &info, const UploadAccount &account);

    // The POST to index.php with the body below and its closing boundary; none when the entry
    // has no e-mail list or no customer identifier, or the host is not usable.
    std::optional<UploadRequest> buildPostFormURLRequest2(const QVariantMap &info) const;
    std::optional<UploadRequest> buildPostFormURLRequest2(const QVariantMap &info,
                                                          const UploadAccount &account) const;
    // username, password, event, client, fuseaction, capturetime, metadata, then the photo part.
    QByteArray buildPostBodyDataImage(const QVariantMap &info) const;
    QByteArray buildPostBodyDataImage(const QVariantMap &info, const UploadAccount &account) const;

    // Forms the exchange does not use: a body of the account fields and the entry's e-mail list
    // for the "customapps.zanth" action, the same as a GET URL, and the GET request to it.
    QByteArray buildPostBodyData(const QVariantMap &info) const;
    QString buildURLString(const QVariantMap &info) const;
    std::optional<UploadRequest> buildPostFormURLRequest1(const QVariantMap &info) const;

    // Test seams: the exchange's time-out, and a CA file trusted instead of the system's store.
    void setTimeoutForTesting(std::chrono::milliseconds timeout);
    void setCaFileForTesting(const QString &path);

private:
    void storeResult(const QVariantMap &result);

    mutable std::mutex fMutex;
    std::optional<QVariantMap> fResult;
    UploadControllerOwner *fOwnerObject = nullptr;
    std::chrono::milliseconds fTimeout = UploadRequest::kTimeout;
    QString fCaFile;
    std::atomic_bool fQuitting{false};
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic_bool> done;
    };
    std::vector<Worker> fWorkers;
};
