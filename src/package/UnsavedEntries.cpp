/*
 * Keeps one process-wide count, signals when it changes and words the notice for a given number of
 * entries.
 */
#include "package/UnsavedEntries.h"

UnsavedEntries &UnsavedEntries::instance()
{
    static UnsavedEntries entries;
    return entries;
}

void UnsavedEntries::setCount(int count)
{
    if (count == fCount) {
        return;
    }
    // Stored before the signal, so a slot that calls count() sees the new value.
    fCount = count;
    emit countChanged(count);
}

QString UnsavedEntries::text(int count)
{
    return count == 1
               ? QStringLiteral("1 entry could not be saved and is held in memory only (quitting "
                                "loses it)")
               : QStringLiteral("%1 entries could not be saved and are held in memory only "
                                "(quitting loses them)")
                     .arg(count);
}
