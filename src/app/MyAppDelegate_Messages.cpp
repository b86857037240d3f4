// The inter-app message handlers of the application delegate.

#include "app/MyAppDelegate.h"

#include "folders/MyAliasKit.h"
#include "logging/Diagnostics.h"
#include "messaging/DistributedNotificationCenter.h"
#include "messaging/QuilMessages.h"
#include "messaging/StationUi.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"
#include "station/NorvaleWindowController.h"
#include "util/LocalNotificationCenter.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QTimer>

using namespace QuilMessages;

namespace {

// The settings file cannot carry every text (control characters, for one); a store that turns
// such a value away keeps the previous guest's value, so such a value counts as absent here.
bool isStorable(const QVariant &value)
{
    return !PropertyList::toXml(value).isEmpty();
}

QString storableTextField(const QVariantMap &userInfo, const QString &key)
{
    const QString text = textField(userInfo, key);
    if (text.isNull() || isStorable(text))
        return text;
    diagWarning(QStringLiteral("handleDistNotification: [%1] holds characters the settings cannot "
                               "keep; taken as absent")
                    .arg(key));
    return QString();
}

} // namespace

void MyAppDelegate::handleDistNotification(const QString &name, const QVariantMap &userInfo)
{
    diag(QStringLiteral("Inside MyAppDelegate => handleDistNotification: %1").arg(name));
    QString customerId = storableTextField(userInfo, kCustomerIdNumber);
    QString photoPath = storableTextField(userInfo, kImageFilePath);
    const QString senderApp = textField(userInfo, kSenderApp);

    if (senderApp.isNull() || sameWord(senderApp, kStationApp)) {
        diagWarning(QStringLiteral("handleDistNotification: ignoring a message from [%1]")
                        .arg(senderApp.isNull() ? QStringLiteral("(null)") : senderApp));
        return;
    }

    // The turn of the guest who submitted ends by clearing the form, and the hand-off's settings
    // with it: a hand-off that comes while the package is written waits for the end of the turn.
    if (_mainWindowController && _mainWindowController->submitInProgress()) {
        diag(QStringLiteral("handleDistNotification: the hand-off waits for the submit in "
                            "progress to end"));
        fHandOffsAfterSubmit.append({name, userInfo});
        return;
    }

    if (!customerId.isNull())
        customerId = cleanUpCustomerId(customerId);

    SettingsStore &store = SettingsStore::standard();
    const QString fuseAction = store.stringForKey(sPrefCustomFuseAction);
    const bool fuseIsUpload =
        fuseAction.isNull() || sameWord(fuseAction, QStringLiteral("upload.pt5"));
    if (fuseIsUpload && (customerId.isNull() || customerId == QLatin1String("???")) &&
        !photoPath.isNull())
        customerId = customerIdFromPhotoPath(photoPath);

    store.setBool(false, sPrefMustHavePhotoForUpload);

    if (!photoPath.isNull() && sameWord(photoPath, QStringLiteral("none")))
        photoPath = QString();
    bool photoRefused = false;
    if (!photoPath.isNull() && !isAcceptablePath(photoPath)) {
        photoRefused = true;
        diagWarning(
            QStringLiteral("handleDistNotification: refusing the photo path [%1]: not an absolute "
                           "path without \"..\"")
                .arg(photoPath.left(300)));
        photoPath = QString();
    }

    store.setObject(customerId.isNull() ? QVariant() : QVariant(customerId), sPrefCustomerIdKey);
    store.setObject(photoPath.isNull() ? QVariant() : QVariant(photoPath), sPrefNSImagePathKey);

    QVariantMap info;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        if (isStorable(QVariantMap{{it.key(), it.value()}})) {
            info.insert(it.key(), it.value());
        } else {
            diagWarning(QStringLiteral("handleDistNotification: an entry holds characters the "
                                       "settings cannot keep; left out of the stored hand-off"));
        }
    }
    // A refused photo path must not reach the submit flow through the stored hand-off either.
    if (photoRefused)
        info.remove(kImageFilePath);
    if (customerId.isNull())
        info.remove(sPrefCustomerIdKey);
    else
        info.insert(sPrefCustomerIdKey, customerId);
    store.setObject(info, sPrefInfoFromQuilKey);

    // The station window handles it before this handler goes on, with the settings in place.
    LocalNotificationCenter::defaultCenter().post(
        kOpenNewFileNotification, this, photoPath.isNull() ? QVariant() : QVariant(photoPath));

    if (!fBringToFrontTimer) {
        fBringToFrontTimer = new QTimer(this);
        fBringToFrontTimer->setSingleShot(true);
        connect(fBringToFrontTimer, &QTimer::timeout, this, [this] { bringSelfAppToFront(); });
    }
    if (!fBringToFrontTimer->isActive()) {
        const float delay = SettingFallbacks::delayBeforeActivate(store);
        fBringToFrontTimer->start(static_cast<int>(delay * 1000.0f));
    }
}

void MyAppDelegate::getUploaderSourceFolderPath(const QObject *sender)
{
    diag(QStringLiteral("Inside MyAppDelegate => getUploaderSourceFolderPath:"));
    QString senderClass;
    if (sender) {
        // The uploader echoes the class name back; a button of any kind is the button class the
        // reply handler recognises.
        senderClass = qobject_cast<const QAbstractButton *>(sender)
                          ? kButtonClassName
                          : QString::fromLatin1(sender->metaObject()->className());
    }
    // Posting hands the request to the bus connection, which sends it in order; waiting here for
    // the bus to confirm would freeze the window for as long as the bus takes.
    fCenter->post(kEmailerNotification, folderPathRequest(senderClass));
}

void MyAppDelegate::handleUploaderDistNotification(const QString &name, const QVariantMap &userInfo)
{
    diag(QStringLiteral("Inside MyAppDelegate => handleUploaderDistNotification: %1 replyToAction "
                        "[%2] result [%3]")
             .arg(name, describeValue(userInfo.value(kReplyToAction)),
                  describeValue(userInfo.value(kResult))));

    // The value is judged before the sender and the addressee.
    const auto valueIt = userInfo.constFind(kValue);
    int failure = 0;
    QString description;
    QString suggestion;
    QString path;
    if (valueIt == userInfo.cend() || !valueIt->isValid()) {
        failure = 1000;
        description = QStringLiteral("Returned Path:\n[%1]\ndoes NOT Exist!!!\n")
                          .arg(QStringLiteral("(null)"));
        suggestion = QStringLiteral("Error info:\n%1").arg(describeValue(userInfo.value(kError)));
    } else if (valueIt->metaType().id() != QMetaType::QString) {
        failure = 1002;
        description =
            QStringLiteral("Wrong Data Type Returned:\n[%1]").arg(describeValue(*valueIt));
        suggestion = QStringLiteral("Hmm - What to do?");
    } else {
        path = valueIt->toString().trimmed();
        if (!isAcceptablePath(path) || !QFileInfo::exists(path)) {
            failure = 1001;
            description = QStringLiteral("Returned Path:\n[%1]\ndoes NOT Exist!!!\n").arg(path);
            suggestion = QStringLiteral("Please Setup Prefs Correctly In Uploader.app!");
        }
    }
    if (failure != 0) {
        diagError(QStringLiteral("handleUploaderDistNotification: error %1: %2")
                      .arg(failure)
                      .arg(description));
        fUi->beep();
        fUi->showErrorAlert(kErrorDomain, failure, description, suggestion);
        return;
    }

    const QString senderApp = textField(userInfo, kSenderApp);
    if (senderApp.isNull() || sameWord(senderApp, kStationApp)) {
        diagWarning(QStringLiteral("handleUploaderDistNotification: ignoring a reply from [%1]")
                        .arg(senderApp.isNull() ? QStringLiteral("(null)") : senderApp));
        return;
    }

    // The turn of the guest who submitted ends by clearing the form, and the hand-off's settings
    // with it: a hand-off that comes while the package is written waits for the end of the turn.
    if (_mainWindowController && _mainWindowController->submitInProgress()) {
        diag(QStringLiteral("handleDistNotification: the hand-off waits for the submit in "
                            "progress to end"));
        fHandOffsAfterSubmit.append({name, userInfo});
        return;
    }
    if (userInfo.contains(kIntendedApp)) {
        const QString intended = textField(userInfo, kIntendedApp);
        if (intended.isNull() || !sameWord(intended, kStationApp)) {
            diagWarning(QStringLiteral("handleUploaderDistNotification: ignoring a reply for [%1]")
                            .arg(describeValue(userInfo.value(kIntendedApp))));
            return;
        }
    }

    const QVariantMap context = userInfo.value(kContext).metaType().id() == QMetaType::QVariantMap
                                    ? userInfo.value(kContext).toMap()
                                    : QVariantMap();
    const QString senderClass = textField(context, kSenderClass);
    const bool fromButton = !senderClass.isNull() && sameWord(senderClass, kButtonClassName);

    if (!fromButton) {
        storeFolder(path);
        return;
    }

    // Each sheet carries its own reply, so a second reply while one is open cannot be mixed up.
    const QVariantMap reply = userInfo;
    QPointer<MyAppDelegate> self = this;
    fUi->showOneStepAlert(QStringLiteral("GOT Response From Quil-DuriZoruvodu..."),
                          QStringLiteral("Accept"), QStringLiteral("Cancel"),
                          QStringLiteral("ForWebUpload Folder Path is:\n[%1]").arg(path),
                          [self, reply](int returnCode) {
                              if (self)
                                  self->alertDidEnd(returnCode, reply);
                          });
}

void MyAppDelegate::alertDidEnd(int returnCode, const QVariantMap &reply)
{
    diag(QStringLiteral("Inside MyAppDelegate => alertDidEnd:returnCode:contextInfo: %1")
             .arg(returnCode));
    if (returnCode != 1)
        return;
    // The path the sheet showed: the value trimmed of white space and line ends.
    const QString path = textField(reply, kValue).trimmed();
    if (!path.isEmpty() && isAcceptablePath(path) && QFileInfo::exists(path)) {
        storeFolder(path);
    } else {
        fUi->beep();
    }
}

void MyAppDelegate::storeFolder(const QString &path)
{
    diag(QStringLiteral("Storing the ForWebUpload folder [%1]").arg(path));
    SettingsStore &store = SettingsStore::standard();
    store.setObject(path, sPrefForWebUploadFolder);
    store.setBool(true, sPrefForWebUploadFolderIsValid);
    MyAliasKit::savePath(path, sPrefForWebUploadFolderAliasData);
    store.synchronizeSoon();
}
