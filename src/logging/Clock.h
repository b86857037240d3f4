#pragma once

#include <QDateTime>

#include <functional>

// The time as the whole station sees it: the log lines' stamps, the station day and its folders,
// the package names, the journal's dates and the operator PIN's lock all read it, so a test that
// fixes it fixes every one of them. Safe to read and to set from any thread.
namespace Clock {

// The current local time.
QDateTime now();

// Test seam: the source of now() (an empty function restores the system clock). Returns the
// previous source.
using Source = std::function<QDateTime()>;
Source setSourceForTesting(Source source);
// Test seam: a now() that stands still (an invalid QDateTime restores the system clock).
void setFixedForTesting(const QDateTime &fixed);

} // namespace Clock
