/*
 * Builds the message maps, reads their fields and derives customer identifiers and alert texts
 * from them, without keeping any state. A request from folderPathRequest() is recognised by
 * isFolderPathRequestForUploader() and answered by folderPathReply(), which nests the request in
 * its answer. Texts returned for identifiers are empty rather than null, because textField()
 * reserves null for a field that is absent or not text.
 */
#include "messaging/QuilMessages.h"

#include "plist/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace QuilMessages {

bool sameWord(const QString &text, const QString &word)
{
    return text.compare(word, Qt::CaseInsensitive) == 0;
}

QString textField(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    // The stored type is tested instead of converting, so a number 47 counts as absent and does
    // not become "47".
    if (it == userInfo.cend() || it->metaType().id() != QMetaType::QString)
        return QString();
    const QString text = it->toString();
    // An empty text is present: keep it distinguishable from an absent field.
    return text.isNull() ? QStringLiteral("") : text;
}

namespace {

// Cuts at the last "." wherever it stands: ".jpg" leaves an empty text.
QString withoutExtension(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

} // namespace

QString cleanUpCustomerId(const QString &identifier)
{
    // Trimmed after the cut, so that white space before the extension goes too: "47_02 .jpg" gives
    // "47_02", then "47".
    const QString trimmed = withoutExtension(identifier).trimmed();
    QStringList pieces = trimmed.split(QLatin1Char('_'));
    if (pieces.size() > 1)
        pieces.removeLast();
    const QString result = pieces.join(QLatin1Char('_'));
    return result.isNull() ? QStringLiteral("") : result;
}

QString customerIdFromPhotoPath(const QString &photoPath)
{
    const QString name = withoutExtension(QFileInfo(photoPath).fileName()).trimmed();
    // split() yields at least one piece even for an empty name, so constLast() has one to return;
    // "IMG_42_.jpg" gives an empty text.
    const QString last = name.split(QLatin1Char('_')).constLast();
    return last.isNull() ? QStringLiteral("") : last;
}

QVariantMap synthesizedHandOff(const QString &photoPath)
{
    return {{kImageFilePath, photoPath},
            {kSenderApp, kCaptureApp},
            {kCustomerIdNumber, kDummyCustomerId}};
}

QVariantMap captureHandOff(const QString &customerId, const QString &photoPath)
{
    return {
        {kSenderApp, kCaptureApp}, {kCustomerIdNumber, customerId}, {kImageFilePath, photoPath}};
}

QString senderCustomerId(const QString &prefix, const QString &day, qint64 number)
{
    QString kept;
    for (const QChar c : prefix) {
        // Spelled-out ranges, since QChar's own letter test also accepts non-ASCII letters:
        // "Bär_1" becomes "Br1".
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            kept.append(c);
    }
    if (kept.isEmpty())
        kept = QStringLiteral("hf");
    // The number is padded to five digits but never cut: 42 gives "00042", 123456 stays whole.
    return QStringLiteral("%1-%2-%3").arg(kept, day).arg(number, 5, 10, QLatin1Char('0'));
}

QVariantMap folderPathRequest(const QString &senderClass)
{
    QVariantMap request{
        {kIntendedApp, kUploaderApp}, {kSenderApp, kStationApp}, {kAction, kGetFolderPathAction}};
    if (!senderClass.isEmpty())
        request.insert(kSenderClass, senderClass);
    return request;
}

bool isFolderPathRequestForUploader(const QVariantMap &userInfo)
{
    // An absent field reads as null, which equals neither word, so an incomplete message is not
    // taken for a request.
    return sameWord(textField(userInfo, kIntendedApp), kUploaderApp) &&
           sameWord(textField(userInfo, kAction), kGetFolderPathAction);
}

QVariantMap folderPathReply(const QVariantMap &request, const QString &folder)
{
    return {{kSenderApp, kUploaderApp},
            {kValue, folder},
            {kReplyToAction, request.value(kAction)},
            {kContext, request}};
}

QString describeValue(const QVariant &value)
{
    using PropertyList::Kind;
    switch (PropertyList::kindOf(value)) {
    case Kind::Invalid:
        return QStringLiteral("(null)");
    case Kind::Text:
    case Kind::Integer:
    case Kind::Real:
        return value.toString();
    case Kind::Boolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Data:
        // Shows at most the first 64 bytes, as in "<01 ab>".
        return QStringLiteral("<%1>").arg(
            QString::fromLatin1(value.toByteArray().left(64).toHex(' ')));
    case Kind::Date:
        return value.toDateTime().toUTC().toString(Qt::ISODate);
    case Kind::Array:
    case Kind::Dictionary: {
        // The property-list text of the container, without the document header.
        const QString xml = QString::fromUtf8(PropertyList::toXml(value));
        const qsizetype start = xml.indexOf(QStringLiteral("<plist version=\"1.0\">\n"));
        // 22 is the length of the opening tag searched for, line end included. The chop() below
        // removes the closing tag's length unchecked, so it relies on toXml() ending with that tag
        // and a line end.
        QString body = start < 0 ? xml : xml.mid(start + 22);
        body.chop(QStringLiteral("</plist>\n").size());
        return body.trimmed().left(2000);
    }
    }
    return QString();
}

bool isAcceptablePath(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // Whole components are compared: "/a/../b" is refused, "/a/..b" is accepted.
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

} // namespace QuilMessages
