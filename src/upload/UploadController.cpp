/*
 * Turns a package's info and an account into an HTTP request, sends it on a thread of its own and
 * hands the parsed answer to an owner. doExecute starts the thread; doExecuteInThread builds the
 * POST request, runs it through CurlTransport, parses the body with QuilNSXmlParser, stores the
 * result and then calls the owner. Result and owner are shared between threads under fMutex, while
 * fQuitting lets the destructor cut exchanges short before it joins their threads. A GET form of
 * the request is built separately, from buildURLString.
 */
#include "upload/UploadController.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "logging/Diagnostics.h"
#include "package/PackageWriter.h"
#include "settings/Preferences.h"
#include "settings/SettingValue.h"
#include "settings/SettingsStore.h"
#include "upload/CurlTransport.h"
#include "upload/MutableDataAdditions.h"
#include "upload/QuilNSXmlParser.h"
#include "upload/UploadError.h"

namespace {

const QString kEmails = QStringLiteral("emails");
const QString kThumbnailPath = QStringLiteral("thumbnailPath");
// Not the key customerIdOf reads: buildPostBodyData takes its client field from this one, the
// required-field check uses sPrefCustomerIdKey.
const QString kCustomerIdNumber = QStringLiteral("customerIDNumber");
const QString kZanthAction = QStringLiteral("customapps.zanth");

// Folds an empty setting into a null text, as fromValues does, so both sources of an account agree
// on a field left empty.
QString settingText(const SettingsStore &store, const QString &key)
{
    const QString text = store.stringForKey(key);
    return text.isEmpty() ? QString() : text;
}

QVariantMap entryOf(const QVariantMap &info)
{
    // A missing or unsuitable value gives an empty map, so the checks on the entry fail in the
    // ordinary way.
    return info.value(KVNorvaleInfo).toMap();
}

// The entry's e-mail list, or none when it has no list.
std::optional<QStringList> emailsOf(const QVariantMap &entry)
{
    const QVariant value = entry.value(kEmails);
    // The type is checked first because toStringList() would also turn a single text into a list
    // of one. An empty list passes.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        return std::nullopt;
    }
    return value.toStringList();
}

QString customerIdOf(const QVariantMap &entry)
{
    const QVariant value = entry.value(sPrefCustomerIdKey);
    // Only a non-empty text counts; a number stored under the key is treated as missing. The null
    // result is what hasRequiredFields tests for.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return {};
    }
    return value.toString();
}

bool hasRequiredFields(const QVariantMap &entry, const char *operation)
{
    if (!emailsOf(entry) || customerIdOf(entry).isNull()) {
        diag(QStringLiteral("UploadController => %1: the entry has no \"emails\" list or no "
                            "\"prefCustomerIdKey\"")
                 .arg(QLatin1String(operation)));
        return false;
    }
    return true;
}

// "http://HOST" for a bare host (with an optional port), "https://HOST" for a host written so;
// none, with a diagnostic line, for anything else.
std::optional<QString> serverBase(const QString &host, bool quiet = false)
{
    static const QRegularExpression authority(QStringLiteral(
        R"(\A(?:[A-Za-z0-9_](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?\z)"));
    if (host.isEmpty()) {
        if (!quiet) {
            diagWarning(QStringLiteral("UploadController => no upload server host is set "
                                       "(prefUploadServerHost)"));
        }
        return std::nullopt;
    }
    QString scheme = QStringLiteral("http");
    QString rest = host;
    if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        scheme = QStringLiteral("https");
        rest = rest.mid(8);
    }
    const QRegularExpressionMatch match = authority.match(rest);
    // -1 stands for no port given. The pattern admits up to five digits, so the range is checked
    // apart: "quil:0" and "quil:65536" match it but are refused below.
    const int port = match.hasMatch() && match.hasCaptured(1) ? match.captured(1).toInt() : -1;
    if (!match.hasMatch() || port == 0 || port > 65535) {
        if (quiet) {
            return std::nullopt;
        }
        diagWarning(QStringLiteral("UploadController => the upload server host [%1] is not usable: "
                                   "write a bare host name (with an optional :PORT) for http, or "
                                   "https://HOST for TLS, without a path, user or white space")
                        .arg(host));
        return std::nullopt;
    }
    return scheme + QStringLiteral("://") + rest;
}

// A value for the query of the GET form: everything but the unreserved characters and @ , is
// escaped, so that a value's own & = # + cannot change the query.
QString queryValue(const QString &value)
{
    // The escaped text is pure ASCII, so fromLatin1 loses nothing: "a&b=c" becomes "a%26b%3Dc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("@,")));
}

QList<std::pair<QByteArray, QByteArray>> noCacheHeaders()
{
    return {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
}

} // namespace

UploadAccount UploadAccount::fromSettings()
{
    const SettingsStore &store = SettingsStore::standard();
    // The values are matched by position and are all texts, so two of them swapped would still
    // compile. Keep the order in step with UploadAccount and with fromValues.
    return {settingText(store, sPrefUploadServerHost), settingText(store, sPrefUploadUserName),
            settingText(store, sPrefUploadPassword), settingText(store, sPrefUploadEvent),
            settingText(store, sPrefUploadClientId)};
}

UploadAccount UploadAccount::fromValues(const QVariantMap &settings)
{
    const auto text = [&settings](const QString &key) {
        const QString value = SettingValue::toString(settings.value(key));
        return value.isEmpty() ? QString() : value;
    };
    return {text(sPrefUploadServerHost), text(sPrefUploadUserName), text(sPrefUploadPassword),
            text(sPrefUploadEvent), text(sPrefUploadClientId)};
}

bool UploadAccount::hasUsableHost() const
{
    // Applies the same rule as the request builders but without diagnostic lines, so it can be
    // asked repeatedly without filling the log.
    return serverBase(host, true).has_value();
}

QByteArray UploadRequest::header(const QByteArray &name) const
{
    // The first match wins, whatever its case. An absent header and one with an empty value look
    // the same to the caller.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

UploadController::UploadController() = default;

UploadController::~UploadController()
{
    // The flag must be set before the joins, or each would wait for its exchange to run its full
    // course. The threads use this object's members, so none may outlive it. A thread past its
    // fQuitting check can still call the owner, which therefore has to live until the joins are
    // done; and as a thread cannot join itself, the owner must not destroy the controller from
    // that call.
    fQuitting = true;
    for (Worker &worker : fWorkers) {
        worker.thread.join();
    }
}

std::optional<QVariantMap> UploadController::fResultDictionary() const
{
    const std::lock_guard lock(fMutex);
    // Holds nothing until a first exchange has finished, and afterwards the latest result, also
    // while a further exchange runs.
    return fResult;
}

UploadControllerOwner *UploadController::fOwner() const
{
    const std::lock_guard lock(fMutex);
    return fOwnerObject;
}

void UploadController::setFOwner(UploadControllerOwner *owner)
{
    const std::lock_guard lock(fMutex);
    fOwnerObject = owner;
}

void UploadController::setTimeoutForTesting(std::chrono::milliseconds timeout)
{
    // The worker threads read this without a lock, so set it before doExecute.
    fTimeout = timeout;
}

void UploadController::setCaFileForTesting(const QString &path)
{
    fCaFile = path;
}

void UploadController::storeResult(const QVariantMap &result)
{
    const std::lock_guard lock(fMutex);
    fResult = result;
}

void UploadController::doExecute(const QVariantMap &info)
{
    // The account is read on the calling thread, so settings changed later do not affect this
    // exchange.
    doExecute(info, UploadAccount::fromSettings());
}

void UploadController::doExecute(const QVariantMap &info, const UploadAccount &account)
{
    diag(QStringLiteral("Inside UploadController => doExecute"));
    // Threads of earlier exchanges that have ended are joined here, so none piles up.
    std::erase_if(fWorkers, [](Worker &worker) {
        // A worker still running is kept, since joining it would block the caller for the rest of
        // its exchange. fWorkers has no lock, so calls of doExecute must not overlap.
        if (!worker.done->load()) {
            return false;
        }
        worker.thread.join();
        return true;
    });
    // Shared between the thread and its entry in fWorkers, so the entry can be moved or erased
    // without pulling the flag away from the thread.
    auto done = std::make_shared<std::atomic_bool>(false);
    // info and account are captured by copy, as the caller's objects may be gone before the thread
    // reads them. The flag is set last, on early returns too, so that a join after it hardly
    // waits.
    std::thread thread([this, info, account, done] {
        doExecuteInThread(info, account);
        *done = true;
    });
    fWorkers.push_back({std::move(thread), std::move(done)});
}

void UploadController::doExecuteInThread(const QVariantMap &info)
{
    doExecuteInThread(info, UploadAccount::fromSettings());
}

void UploadController::doExecuteInThread(const QVariantMap &info, const UploadAccount &account)
{
    const std::optional<UploadRequest> request = buildPostFormURLRequest2(info, account);
    if (!request) {
        diagWarning(QStringLiteral("UploadController => doExecuteInThread: no request could be "
                                   "created; nothing is sent"));
        // No result is stored and the owner is not called, so a caller waiting for completion must
        // make sure of the host and the required fields beforehand.
        return;
    }

    CurlTransport::Options options;
    options.caFile = fCaFile;
    // The transport gets the parser's own limit, so the two stay in step when it changes.
    options.maxAnswerSize = QuilNSXmlParser::kMaxAnswerSize;
    options.abort = &fQuitting;
    const CurlTransport::Answer answer = CurlTransport::perform(*request, options);
    // The controller is being destroyed: whatever came back is dropped, without a result or a call
    // to the owner.
    if (fQuitting) {
        return;
    }

    QVariantMap result;
    if (!answer.ok) {
        diagError(QStringLiteral("******* An Error Occurred while trying to send php command: "
                                 "*****\n [%1]\n")
                      .arg(answer.error.description));
        // Transport and parser failures both arrive under kUploadErrorKey, as the only entry of
        // the result.
        result.insert(kUploadErrorKey, answer.error.toVariantMap());
    } else {
        QuilNSXmlParser parser(answer.body);
        if (!parser.parse()) {
            diagWarning(QStringLiteral("ParserError = %1").arg(parser.parserError().describe()));
            result.insert(kUploadErrorKey, parser.parserError().toVariantMap());
        } else {
            // Values are Qt's implicitly shared copies: nothing ties them to the parser.
            result = parser.mDictionary.value_or(QVariantMap());
        }
    }
    // Stored before the owner is called, so fResultDictionary() already gives this result inside
    // the callback.
    storeResult(result);

    // fOwner() has released fMutex by the time the call is made, so the owner may use the locking
    // getters from it without a deadlock. The call runs on the thread of the exchange.
    if (UploadControllerOwner *owner = fOwner()) {
        owner->didFinishExecuteWithResult(result);
    } else {
        diagWarning(
            QStringLiteral("UploadController => doExecuteInThread: no owner with "
                           "didFinishExecuteWithResult, no completion operation was called"));
    }
}

std::optional<UploadRequest>
UploadController::buildPostFormURLRequest2(const QVariantMap &info) const
{
    return buildPostFormURLRequest2(info, UploadAccount::fromSettings());
}

std::optional<UploadRequest>
UploadController::buildPostFormURLRequest2(const QVariantMap &info,
                                           const UploadAccount &account) const
{
    // The e-mail list and the customer id are required here although the body gets no form field
    // from them; its client field comes from the account.
    if (!hasRequiredFields(entryOf(info), "buildPostFormURLRequest2")) {
        return std::nullopt;
    }
    const std::optional<QString> base = serverBase(account.host);
    if (!base) {
        return std::nullopt;
    }
    UploadRequest request;
    request.url = *base + QStringLiteral("/index.php");
    request.method = "POST";
    request.headers = noCacheHeaders();
    request.headers.prepend({"Content-Type", UploadWire::kContentType});
    // The body builder leaves the multipart body open. The closing boundary is added once, here,
    // after the last part.
    request.body = buildPostBodyDataImage(info, account) + UploadWire::closingBoundary();
    request.timeout = fTimeout;
    return request;
}

QByteArray UploadController::buildPostBodyDataImage(const QVariantMap &info) const
{
    return buildPostBodyDataImage(info, UploadAccount::fromSettings());
}

QByteArray UploadController::buildPostBodyDataImage(const QVariantMap &info,
                                                    const UploadAccount &account) const
{
    using MutableDataAdditions::appendData;
    QByteArray body;
    appendData(body, account.userName, QStringLiteral("username"));
    appendData(body, account.password, QStringLiteral("password"));
    appendData(body, account.event, QStringLiteral("event"));
    appendData(body, account.clientId, QStringLiteral("client"));
    appendData(body, QStringLiteral("upload.upload"), QStringLiteral("fuseaction"));
    appendData(body, QStringLiteral("2011-09-17 21:35:43"), QStringLiteral("capturetime"));
    appendData(body, QStringLiteral("from Quil-RizudEzivi.app"), QStringLiteral("metadata"));
    const QVariant path = entryOf(info).value(kThumbnailPath);
    // Without a text under thumbnailPath the body carries the fields alone; the required-field
    // check does not cover this key.
    if (path.typeId() == QMetaType::QString) {
        MutableDataAdditions::appendImageData(body, path.toString());
    }
    return body;
}

// Unlike the image body, this one takes client from the entry and carries the e-mail addresses,
// joined with commas. A missing customer number or list leaves its field out, and the closing
// boundary is left to the caller.
QByteArray UploadController::buildPostBodyData(const QVariantMap &info) const
{
    using MutableDataAdditions::appendData;
    const UploadAccount account = UploadAccount::fromSettings();
    const QVariantMap entry = entryOf(info);
    const QVariant customer = entry.value(kCustomerIdNumber);
    const std::optional<QStringList> emails = emailsOf(entry);
    QByteArray body;
    appendData(body, account.userName, QStringLiteral("username"));
    appendData(body, account.password, QStringLiteral("password"));
    appendData(body, kZanthAction, QStringLiteral("fuseaction"));
    if (customer.typeId() == QMetaType::QString && !customer.toString().isEmpty()) {
        appendData(body, customer.toString(), QStringLiteral("client"));
    }
    appendData(body, account.event, QStringLiteral("event"));
    if (emails) {
        appendData(body, emails->join(QLatin1Char(',')), QStringLiteral("emails"));
    }
    return body;
}

QString UploadController::buildURLString(const QVariantMap &info) const
{
    const QVariantMap entry = entryOf(info);
    if (!hasRequiredFields(entry, "buildURLString")) {
        return {};
    }
    const UploadAccount account = UploadAccount::fromSettings();
    const std::optional<QString> base = serverBase(account.host);
    if (!base) {
        return {};
    }
    // All six values go in with one arg() call, which reads the place markers once. In a chain of
    // calls, an escaped "=" from an earlier value, "%3D", would be taken for marker %3. The list
    // can be dereferenced because hasRequiredFields has confirmed it.
    return *base +
           QStringLiteral("/index.php?fuseaction=%1&photographer=%2&password=%3&event=%4&client=%5"
                          "&emails=%6")
               .arg(queryValue(kZanthAction), queryValue(account.userName),
                    queryValue(account.password), queryValue(account.event),
                    queryValue(customerIdOf(entry).trimmed()),
                    queryValue(emailsOf(entry)->join(QLatin1Char(','))));
}

std::optional<UploadRequest>
UploadController::buildPostFormURLRequest1(const QVariantMap &info) const
{
    const QString url = buildURLString(info);
    // An empty URL means a required field or a usable host is missing, which has been logged by
    // then.
    if (url.isEmpty()) {
        return std::nullopt;
    }
    UploadRequest request;
    request.url = url;
    request.method = "GET";
    request.headers = noCacheHeaders();
    request.timeout = fTimeout;
    return request;
}
