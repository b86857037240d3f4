/*
 * Removes stored guest data by age and turns journal records into CSV rows. Removal goes through
 * the journal, the package queue and the side files in turn, with one cutoff for all three, and
 * adds up what went. For the CSV, one CsvRows object must see all records of an export, since it
 * remembers the entries already written; each field passes through the same escaping.
 */
#include "package/GuestData.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include "package/EntryJournal.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/JsonPlist.h"

namespace GuestData {

Removed forgetBefore(const std::optional<QDateTime> &before, const PackageQueue &queue)
{
    Removed removed;
    const EntryJournal::Forgotten journal = EntryJournal::forgetBefore(before, queue.journal());
    removed.records = journal.removed;
    // A journal error is only noted: the queue and the side files are still cleared.
    removed.error = journal.error;
    removed.entries = queue.forgetBefore(before);
    for (const QString &path : RENVIX_XMLinEXIF::sideFilePaths()) {
        const QFileInfo file(path);
        // Age is the file's modification time, and a file dated exactly at the cutoff stays. Only
        // a successful removal is counted.
        if (file.exists() && (!before || file.lastModified() < *before) && QFile::remove(path)) {
            ++removed.sideFiles;
        }
    }
    return removed;
}

QDateTime retentionStart(int days, const QDateTime &now)
{
    return now.addDays(-days);
}

QByteArray csvField(const QString &text)
{
    QString field = text;
    // Done before quoting, so the apostrophe lands inside the quotes: =1,2 becomes "'=1,2". A
    // mobile number such as +123 becomes '+123.
    if (!field.isEmpty() && QStringView(u"=+-@\t\r").contains(field.front())) {
        field.prepend(QLatin1Char('\''));
    }
    const bool quoted = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                        field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (quoted) {
        // Inner quotes are doubled before the outer pair is added, which must stay single.
        field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field.toUtf8();
}

QByteArray csvHeader()
{
    return "time,customer id,e-mail addresses,mobile,opt-in\r\n";
}

std::optional<QByteArray> CsvRows::rowFor(const QVariantMap &record)
{
    const QVariantMap guest = record.value(EntryJournal::kGuest).toMap();
    if (guest.isEmpty()) {
        return std::nullopt;
    }
    // A retry's records carry the very entry of the submit's.
    const QByteArray entry = QCryptographicHash::hash(
        JsonPlist::toJson(
            QVariantMap{{EntryJournal::kCustomerId, record.value(EntryJournal::kCustomerId)},
                        {EntryJournal::kGuest, guest}}),
        QCryptographicHash::Sha256);
    if (fSeen.contains(entry)) {
        return std::nullopt;
    }
    fSeen.insert(entry);
    QStringList addresses;
    for (const QVariant &address : guest.value(QStringLiteral("emails")).toList()) {
        addresses << address.toString();
    }
    // The single address counts only when the list gave none.
    if (addresses.isEmpty() && guest.contains(QStringLiteral("email"))) {
        addresses << guest.value(QStringLiteral("email")).toString();
    }
    // Same order as the columns in csvHeader(). Two addresses are joined by a comma, so csvField()
    // quotes them into one column.
    const QStringList fields{record.value(EntryJournal::kTime).toString(),
                             record.value(EntryJournal::kCustomerId).toString(),
                             addresses.join(QStringLiteral(", ")),
                             guest.value(QStringLiteral("mobile")).toString(),
                             guest.value(QStringLiteral("optin")).toString()};
    QByteArray row;
    for (const QString &field : fields) {
        if (!row.isEmpty()) {
            row += ',';
        }
        row += csvField(field);
    }
    return row + "\r\n";
}

} // namespace GuestData
