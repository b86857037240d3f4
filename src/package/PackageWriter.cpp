#include "package/PackageWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "logging/AppPaths.h"
#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "package/PreparedPhoto.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

bool gDoDailySubFolder = true;

namespace {

const QString kEmailsKey = QStringLiteral("emails");
const QString kEmailKey = QStringLiteral("email");
const QString kMobileKey = QStringLiteral("mobile");
const QString kImageFilePathKey = QStringLiteral("imageFilePath");

// A value of the wrong type counts as absent, and so does empty text.
QString textOf(const QVariantMap &input, const QString &key)
{
    const QVariant value = input.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The e-mail list as the submit flows build it: an array of texts. Anything else is absent.
std::optional<QVariantList> textArrayOf(const QVariantMap &input, const QString &key)
{
    const QVariant value = input.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &text : value.toStringList()) {
            list.append(text);
        }
        return list;
    }
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    const QVariantList list = value.toList();
    for (const QVariant &item : list) {
        if (item.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
    }
    return list;
}

QString entryLine(const char *method, const char *rest)
{
    return QStringLiteral("Inside PackageWriter => %1...%2")
        .arg(QLatin1String(method), QLatin1String(rest));
}

// The default image: the configured path, else the resource of that file name.
QString defaultImagePath()
{
    const QString configured = SettingsStore::standard().stringForKey(sPrefDefaultEmailImageName);
    if (configured.isEmpty()) {
        return {};
    }
    if (QFileInfo::exists(configured)) {
        return configured;
    }
    const QString resource = AppPaths::resourcePath(QFileInfo(configured).fileName());
    return resource.isEmpty() ? QString() : resource;
}

// Makes the day's folder (folder) inside the for-web-upload folder, never the for-web-upload
// folder itself: a folder that is gone (a share not mounted, its mount point left bare) is waited
// for rather than made anew on the local disk, where the uploader never looks. A folder that was
// made but refused its mode is still used. False with the reason when there is no folder.
bool makeDaysFolder(const QString &folder, QString *error)
{
    const QString uploadFolder = gDoDailySubFolder ? QFileInfo(folder).path() : folder;
    if (!QFileInfo(uploadFolder).isDir()) {
        *error = QStringLiteral("the for-web-upload folder %1 is not there").arg(uploadFolder);
        return false;
    }
    // Its own reason (a read-only parent, a file in the way) tells the operator more than the
    // failed write into it would.
    QString folderError;
    if (!QuilExtras::createDirectoryIfMissing(folder, &folderError) && !QFileInfo(folder).isDir()) {
        *error = QStringLiteral("cannot make the folder %1: %2").arg(folder, folderError);
        return false;
    }
    return true;
}

} // namespace

QString getDailyFolderPathForKey(const QString &key)
{
    const QVariant value = SettingsStore::standard().objectForKey(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return {};
    }
    QString path = value.toString();
    if (gDoDailySubFolder) {
        const QString day = QuilExtras::getTodaysDateAsString();
        if (day.isEmpty()) {
            diagWarning(
                QStringLiteral("getDailyFolderPathForKey: no date string for the daily folder "
                               "of %1")
                    .arg(key));
            return {};
        }
        path = QDir(path).filePath(day);
    }
    return path;
}

QString getDailyFolderPathForForWebUploadFolder()
{
    return getDailyFolderPathForKey(sPrefForWebUploadFolder);
}

QString PackageWriter::getDateString()
{
    return Clock::now().toLocalTime().toString(QStringLiteral("HHmmss"));
}

bool PackageWriter::fail(const QString &reason, Failure kind)
{
    fLastError = reason;
    fLastFailure = kind;
    diagError(QStringLiteral("PackageWriter: ") + reason);
    return false;
}

bool PackageWriter::doProcessForUploadWithPhoto(const QVariantMap &input)
{
    return doProcessForUploadWithPhoto(input, nullptr);
}

bool PackageWriter::doProcessForUploadWithPhoto(
    const QVariantMap &input, const std::shared_ptr<const PreparedPhoto> &prepared)
{
    diag(entryLine("doProcessForUploadWithPhoto:", ""));
    fLastPlan = planForUpload(input);
    return fLastPlan && writePlanned(*fLastPlan, prepared);
}

std::optional<PackagePlan> PackageWriter::planForUpload(const QVariantMap &input)
{
    std::optional<PackagePlan> plan = makePlan(input);
    fLastFailure = plan ? Failure::None : Failure::Input;
    return plan;
}

std::optional<PackagePlan> PackageWriter::makePlan(const QVariantMap &input)
{
    fLastError.clear();
    fLastWrittenPath.clear();

    const QString customerId = textOf(input, sPrefCustomerIdKey);
    if (customerId.isEmpty()) {
        diagWarning(entryLine("doProcessForUploadWithPhoto:", "NO CustomerID????"));
        fLastError = QStringLiteral("no customer identifier");
        return std::nullopt;
    }
    // The identifier becomes part of a file name and must stay one name in the dated folder.
    if (customerId.contains(QLatin1Char('/')) || customerId.contains(QChar(u'\0'))) {
        diagWarning(entryLine("doProcessForUploadWithPhoto:", "NO CustomerID????"));
        fail(QStringLiteral("the customer identifier \"%1\" holds a path separator")
                 .arg(customerId));
        return std::nullopt;
    }

    QVariantMap info;
    info.insert(sPrefCustomerIdKey, customerId);
    if (const std::optional<QVariantList> emails = textArrayOf(input, kEmailsKey)) {
        info.insert(kEmailsKey, *emails);
    }
    for (const QString &key : {kEmailKey, kMobileKey}) {
        const QString text = textOf(input, key);
        if (!text.isEmpty()) {
            info.insert(key, text);
        }
    }
    const QString fuseAction = SettingsStore::standard().stringForKey(sPrefCustomFuseAction);
    if (!fuseAction.isEmpty()) {
        info.insert(sPrefCustomFuseAction, fuseAction);
    }

    const QString folder = getDailyFolderPathForForWebUploadFolder();
    if (folder.isEmpty()) {
        fail(QStringLiteral("no for-web-upload folder is set"));
        return std::nullopt;
    }
    // A new day's folder comes with the first package of the day, made or not; writePlanned()
    // says why when it cannot be.
    QString folderError;
    makeDaysFolder(folder, &folderError);

    const QString source = SettingsStore::standard().boolForKey(sPrefUseDefaultImage)
                               ? defaultImagePath()
                               : textOf(input, kImageFilePathKey);
    if (source.isEmpty()) {
        diagWarning(entryLine("doProcessForUploadWithPhoto:", " srcImagePath is NIL..."));
        fLastError = QStringLiteral("no source image");
        return std::nullopt;
    }
    if (!QFileInfo::exists(source)) {
        diagWarning(
            entryLine("doProcessForUploadWithPhoto:", " MISSING item for srcImagePath = [%1]...")
                .arg(source));
        fLastError = QStringLiteral("the source image %1 does not exist").arg(source);
        return std::nullopt;
    }
    return PackagePlan{
        customerId, QVariantMap{{KVNorvaleInfo, info}}, source,
        QDir(folder).filePath(QStringLiteral("%1_%2.jpg").arg(customerId, getDateString()))};
}

bool PackageWriter::writePlanned(const PackagePlan &plan,
                                 const std::shared_ptr<const PreparedPhoto> &prepared)
{
    fLastError.clear();
    fLastWrittenPath.clear();
    fLastFailure = Failure::None;
    fLastPlan = plan;
    const QString folder = QFileInfo(plan.packagePath).path();
    const QString &source = plan.source;
    const QString &customerId = plan.customerId;

    // Without the folder no package can be written.
    QString folderError;
    if (!makeDaysFolder(folder, &folderError)) {
        return fail(folderError);
    }
    const QString &packagePath = plan.packagePath;
    const QVariantMap &guestData = plan.guestData;

    bool written = false;
    QString why;
    if (prepared && prepared->matches(source, kMaxDimension, &why)) {
        diag(QStringLiteral("doProcessForUploadWithPhoto: the picture prepared from %1 is used")
                 .arg(prepared->path()));
        written = writeImage(prepared->picture(), packagePath, guestData);
    } else {
        if (prepared) {
            diagWarning(QStringLiteral("doProcessForUploadWithPhoto: %1 is read again: %2")
                            .arg(source, why));
        }
        written = imageAtPath(source, kMaxDimension, packagePath, guestData);
    }
    if (!written) {
        diagError(QStringLiteral("doProcessForUploadWithPhoto: no package written for %1 (%2)")
                      .arg(customerId, fLastError));
        return false;
    }
    diag(QStringLiteral("resized file to %1 and wrote to path %2")
             .arg(kMaxDimension)
             .arg(fLastWrittenPath));
    return true;
}
