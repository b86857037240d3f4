#pragma once

#include <QString>

// Additions available to every object.
namespace ObjectAdditions {

// The path of the running executable as the system reports it (/proc/self/exe), not resolved
// further; a null QString when it cannot be read.
// Nothing in the station calls it today; kept as one of the object additions' published operations.
QString pathToSelf();

} // namespace ObjectAdditions
