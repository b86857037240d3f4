#include "logging/DateAdditions.h"

#include "logging/Icu.h"

namespace DateAdditions {

QString stringWithUTSFormat(const QDateTime &date, const QString &pattern)
{
    if (!date.isValid())
        return QString();
    // ICU's default locale and zone follow the environment (LANG, TZ), as local time does.
    return Icu::formatDate(pattern, date.toMSecsSinceEpoch());
}

} // namespace DateAdditions
