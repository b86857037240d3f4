#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "package/PackageQueue.h"

// The guests' data the station keeps besides the packages (which are the uploader's): the entry
// journal, the waiting and failed entries with their photos' copies, and the side files of the
// last embedding. It has an end: what is older than "prefGuestDataDays" is removed at start and
// daily, and quil-package forget removes it at once.
namespace GuestData {

struct Removed
{
    int records = 0;   // journal records (and damaged journal lines)
    int entries = 0;   // waiting and failed entries, each with its photo's copy
    int sideFiles = 0; // side files of the last embedding
    QString error;     // the journal could not be rewritten (it is left as it was)

    int total() const { return records + entries + sideFiles; }
};

// Removes the guest data recorded before `before`, or all of it when there is no `before`.
Removed forgetBefore(const std::optional<QDateTime> &before, const PackageQueue &queue);

// The moment before which guest data is no longer kept, days days before now.
QDateTime retentionStart(int days, const QDateTime &now);

// The guest data of the journal as CSV for the event's organiser (RFC 4180: CR LF line ends,
// fields with a comma, a quote or a line end quoted, quotes doubled), one row for each entry a
// guest submitted, however many records its package made: time, customer identifier, e-mail
// addresses, mobile number, opt-in. A field a spreadsheet would take for a formula (beginning
// with "=", "+", "-", "@", a tab or a carriage return) begins with an apostrophe.
QByteArray csvHeader();
// The row of record, or none when the record is not the first of its entry (a retry's).
class CsvRows
{
public:
    std::optional<QByteArray> rowFor(const QVariantMap &record);

private:
    QSet<QByteArray> fSeen;
};
// One field, quoted and made safe as above.
QByteArray csvField(const QString &text);

} // namespace GuestData
