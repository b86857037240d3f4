#pragma once

#include <QDateTime>
#include <QString>

// Additions to dates.
namespace DateAdditions {

// The date in local time, formatted with a Unicode (UTS #35) date pattern in the default locale,
// e.g. "yyyy-MM-dd 'at' HH:mm". A null QString when the pattern cannot be used.
// Nothing in the station calls it today; kept as one of the date additions' published operations.
QString stringWithUTSFormat(const QDateTime &date, const QString &pattern);

} // namespace DateAdditions
