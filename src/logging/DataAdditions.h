#pragma once

#include <QByteArray>
#include <QString>

#include "logging/StringAdditions.h"

// Additions to byte buffers: hexadecimal dumps.
namespace DataAdditions {

// One dump row of up to 16 bytes without its offset:
// "48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 00 01 02  |Hello, world!...|". Columns past the end
// are blanks so the bars line up; bytes 0x20..0x7E show as themselves, others as ".". With
// doublePercent a "%" shows as "%%" (the logger's form), else as "%".
QString hexdumpRow(const char *bytes, qsizetype count, bool doublePercent);

// The range of data in rows of 16 bytes, each "%.8x  <row>\n" (the row's position in data). A row
// equal to the row before it is folded, with the rows after it that are equal too, into one line "*
// last line repeated %u times\n". An empty or out-of-bounds range gives the empty text.
// Nothing in the station calls it today; kept as the data additions' published dump; the levelled
// logger uses hexdumpRow().
QString hexdump(const QByteArray &data, StringAdditions::Range range);

} // namespace DataAdditions
