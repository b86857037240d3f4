/*
 * Turns bytes into rows of hexadecimal and printable text; hexdump() adds offsets and folds
 * repeats around the rows that hexdumpRow() builds.
 */
#include "logging/DataAdditions.h"

namespace DataAdditions {

QString hexdumpRow(const char *bytes, qsizetype count, bool doublePercent)
{
    static const char digits[] = "0123456789abcdef";
    QString row;
    // Three characters for each of 16 columns, four for the middle gap and the bars, and 16 text
    // characters that may each double to "%%".
    row.reserve(16 * 3 + 4 + 2 * 16);
    for (qsizetype column = 0; column < 16; ++column) {
        if (column < count) {
            const auto b = static_cast<uchar>(bytes[column]);
            row.append(QLatin1Char(digits[b >> 4]));
            row.append(QLatin1Char(digits[b & 0xF]));
            row.append(QLatin1Char(' '));
        } else {
            row.append(QLatin1String("   "));
        }
        if (column == 7)
            row.append(QLatin1Char(' '));
    }
    row.append(QLatin1String(" |"));
    for (qsizetype i = 0; i < count && i < 16; ++i) {
        const auto b = static_cast<uchar>(bytes[i]);
        if (b == '%')
            row.append(doublePercent ? QLatin1String("%%") : QLatin1String("%"));
        else if (b >= 0x20 && b <= 0x7E)
            row.append(QLatin1Char(static_cast<char>(b)));
        else
            row.append(QLatin1Char('.'));
    }
    row.append(QLatin1Char('|'));
    return row;
}

QString hexdump(const QByteArray &data, StringAdditions::Range range)
{
    // The length is compared with what remains after location, since adding the two could
    // overflow.
    if (range.location < 0 || range.length <= 0 || range.location > data.size() ||
        range.length > data.size() - range.location)
        return QString(QLatin1String(""));
    QString out;
    const char *base = data.constData() + range.location;
    QByteArrayView previous;
    unsigned repeated = 0;
    const auto flushRepeats = [&] {
        if (repeated > 0)
            out.append(QStringLiteral("* last line repeated %1 times\n").arg(repeated));
        repeated = 0;
    };
    for (qsizetype offset = 0; offset < range.length; offset += 16) {
        const QByteArrayView row(base + offset, qMin<qsizetype>(16, range.length - offset));
        // The comparison includes the size, so a short last row never folds into a full one. Only
        // the first row meets a null previous.
        if (!previous.isNull() && row == previous) {
            ++repeated;
            continue;
        }
        flushRepeats();
        out.append(QStringLiteral("%1  ").arg(range.location + offset, 8, 16, QLatin1Char('0')));
        out.append(hexdumpRow(row.data(), row.size(), false));
        out.append(QLatin1Char('\n'));
        previous = row;
    }
    // Repeats that reach the end have no later row to flush them: 48 equal bytes give one row and
    // "repeated 2 times".
    flushRepeats();
    return out;
}

} // namespace DataAdditions
