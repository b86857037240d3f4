#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares.
namespace FuzzSupport {

// Points HOME and the XDG folders at a fresh folder under the temporary folder, so nothing a
// parser writes on the side (logs, debug files) reaches the real home, and creates the
// QCoreApplication. Call once, from LLVMFuzzerInitialize.
void initialize(int *argc, char ***argv);

// The folder initialize() made.
QByteArray scratchFolder();

inline QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace FuzzSupport

// A property the parser must keep; a broken one ends the run like a crash, with the input saved.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzSupport::fail(#condition, __FILE__, __LINE__);                                     \
    } while (false)

namespace FuzzSupport {
[[noreturn]] void fail(const char *condition, const char *file, int line);
}
