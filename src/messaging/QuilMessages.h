#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The messages the station exchanges with its sibling applications: names, fields, and the pure
// rules the handlers apply to them.
namespace QuilMessages {

// Application names used as addresses, compared without regard to case.
inline const QString kStationApp = QStringLiteral("Quil-RizudEzivi.app");
inline const QString kUploaderApp = QStringLiteral("Quil-DuriZoruvodu.app");
inline const QString kCaptureApp = QStringLiteral("QUIL-X Share.app");

// The session-bus name the running station owns: a second start finds it taken, and a sender
// that hands photos over without a person at hand (the hot folder) waits until it has an owner.
inline const QString kStationBusName = QStringLiteral("quil.RizudEzivi");

// Notification names.
inline const QString kEmailerNotification = QStringLiteral("quilEmailerNotification");
inline const QString kUploaderNotification = QStringLiteral("quilDuriZoruvoduNotification");
inline const QString kAnswerNotification = QStringLiteral("quilXNotification");
inline const QString kOpenNewFileNotification = QStringLiteral("notification_OpenNewFile");

// Fields.
inline const QString kSenderApp = QStringLiteral("senderApp");
inline const QString kIntendedApp = QStringLiteral("intendedApp");
inline const QString kCustomerIdNumber = QStringLiteral("customerIDNumber");
inline const QString kImageFilePath = QStringLiteral("imageFilePath");
inline const QString kAction = QStringLiteral("action");
inline const QString kSenderClass = QStringLiteral("senderClass");
inline const QString kValue = QStringLiteral("value");
inline const QString kError = QStringLiteral("error");
inline const QString kReplyToAction = QStringLiteral("replyToAction");
inline const QString kResult = QStringLiteral("result");
inline const QString kContext = QStringLiteral("context");

inline const QString kGetFolderPathAction = QStringLiteral("getToBeUploadedFolderPath");
// The class name the uploader echoes back for a request made by a button.
inline const QString kButtonClassName = QStringLiteral("NSButton");
inline const QString kDummyCustomerId = QStringLiteral("dummyid");
inline const QString kErrorDomain = QStringLiteral("Quil Related");

// True when text equals word without regard to case.
bool sameWord(const QString &text, const QString &word);

// A text field of a message: the text, or a null QString when the field is absent or not text.
QString textField(const QVariantMap &userInfo, const QString &key);

// Removes a path extension, trims white space and line ends, and drops the last "_" piece when
// there is more than one: "47_02" gives "47", "AB_12_3.jpg" gives "AB_12", "47" stays "47".
QString cleanUpCustomerId(const QString &identifier);

// The identifier taken from a photo's name: the last "_" piece of the file name without its
// extension, trimmed: "IMG_42_987.jpg" gives "987", "photo.jpg" gives "photo".
QString customerIdFromPhotoPath(const QString &photoPath);

// The hand-off the station posts for a file opened with it.
QVariantMap synthesizedHandOff(const QString &photoPath);

// A photo hand-off as the capture application sends it.
QVariantMap captureHandOff(const QString &customerId, const QString &photoPath);

// The customer identifier of the number-th photo a sender without identifiers of its own hands
// over on day (yyyyMMdd): "PREFIX-DAY-NNNNN", the number at least five digits. The prefix keeps
// only ASCII letters, digits and "-" ("hf" when nothing is left), so the identifier has no "."
// and no "_": the station's clean-up (cleanUpCustomerId) leaves it as it is, and it can begin a
// package's file name.
QString senderCustomerId(const QString &prefix, const QString &day, qint64 number);

// The folder-path request; senderClass is added only when it is not empty.
QVariantMap folderPathRequest(const QString &senderClass);

// True for a folder-path request addressed to the uploader: "intendedApp" the uploader and
// "action" "getToBeUploadedFolderPath", both without regard to case.
bool isFolderPathRequestForUploader(const QVariantMap &userInfo);

// The uploader's reply to a folder-path request: "senderApp" the uploader, "value" the folder,
// "replyToAction" the request's action and the whole request as "context" (which carries the
// "senderClass" the station looks for).
QVariantMap folderPathReply(const QVariantMap &request, const QString &folder);

// How a value of a message is shown in an alert text ("(null)" when absent).
QString describeValue(const QVariant &value);

// A photo path the station may show: absolute and without ".." components.
bool isAcceptablePath(const QString &path);

} // namespace QuilMessages
