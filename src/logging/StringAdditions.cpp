/*
 * Decodes C strings and compares, filters and edits QString text. stringWithCString() measures its
 * input in units of the encoding's width, settles the byte order and passes the rest to a decoder
 * that reports errors. characterSetWithCharacters() builds a predicate over code points, which the
 * delete, trim and contains functions apply to whole characters, with surrogate pairs joined. No
 * state is shared between calls, so the functions can be used in any order.
 */
#include "logging/StringAdditions.h"

#include <QStringDecoder>

#include <cstring>

namespace {

using StringAdditions::StringEncoding;

// Bytes the encoding uses for ".", or 0 for an encoding without an equivalent here.
int unitWidth(StringEncoding encoding)
{
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::UTF8:
    case StringEncoding::ISOLatin1:
        return 1;
    case StringEncoding::UTF16:
    case StringEncoding::UTF16BigEndian:
    case StringEncoding::UTF16LittleEndian:
        return 2;
    case StringEncoding::UTF32:
    case StringEncoding::UTF32BigEndian:
    case StringEncoding::UTF32LittleEndian:
        return 4;
    }
    return 0;
}

// A terminator is a whole unit of zeros. In little-endian UTF-16 "A" is 41 00, so a single zero
// byte must not end the text.
bool isZeroUnit(const char *unit, int width)
{
    for (int i = 0; i < width; ++i) {
        if (unit[i] != 0)
            return false;
    }
    return true;
}

std::optional<QString> decode(const char *bytes, qsizetype size, QStringConverter::Encoding codec)
{
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held back for a next call, so truncated text gives nullopt.
    QStringDecoder decoder(codec, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, size));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

namespace StringAdditions {

// A maxLength of 0 means no bound, and then the input must end in a zero unit of the encoding's
// width. With a bound, reading stops at the terminator or at the bound, whichever comes first.
// Null bytes, an encoding of width 0 and a bound smaller than one unit give nullopt.
std::optional<QString> stringWithCString(const char *bytes, std::size_t maxLength,
                                         StringEncoding encoding)
{
    const int width = unitWidth(encoding);
    if (!bytes || width == 0)
        return std::nullopt;
    const bool bounded = maxLength != 0;
    if (bounded && maxLength < static_cast<std::size_t>(width))
        return std::nullopt;

    const char *start = bytes;
    std::size_t count = 0;
    if (width == 1) {
        std::size_t limit = bounded ? maxLength : SIZE_MAX;
        // The tests run left to right and stop at the first mismatch, so an unbounded string
        // shorter than three bytes is not read past its terminator.
        if (encoding == StringEncoding::UTF8 && limit > 3 && static_cast<uchar>(bytes[0]) == 0xEF &&
            static_cast<uchar>(bytes[1]) == 0xBB && static_cast<uchar>(bytes[2]) == 0xBF) {
            // The mark uses up part of the bound: with maxLength 10, at most 7 bytes of text
            // remain.
            start += 3;
            limit -= 3;
        }
        while (count < limit && start[count] != 0)
            ++count;
    } else {
        // The division drops an incomplete last unit: 5 bytes of UTF-16 are read as 2 units.
        const std::size_t units = bounded ? maxLength / static_cast<std::size_t>(width) : SIZE_MAX;
        std::size_t n = 0;
        while (n < units && !isZeroUnit(bytes + n * static_cast<std::size_t>(width), width))
            ++n;
        count = n * static_cast<std::size_t>(width);
    }
    // An empty text is a success, unlike nullopt. Beyond this point at least one whole unit is
    // present, which the byte-order checks rely on when they read u(0) to u(3).
    if (count == 0)
        return QString(QLatin1String(""));

    const auto size = static_cast<qsizetype>(count);
    switch (encoding) {
    case StringEncoding::ASCII:
        // fromLatin1() would accept bytes above 0x7F as Latin-1 characters, so they are refused
        // here first.
        for (qsizetype i = 0; i < size; ++i) {
            if (static_cast<uchar>(start[i]) > 0x7F)
                return std::nullopt;
        }
        return QString::fromLatin1(start, size);
    case StringEncoding::ISOLatin1:
        return QString::fromLatin1(start, size);
    case StringEncoding::UTF8:
        return decode(start, size, QStringConverter::Utf8);
    default:
        break;
    }

    // UTF-16 and UTF-32: a leading byte-order mark decides the order and is dropped; without one
    // the encoding's own order holds (host order for the unmarked forms).
    const auto u = [&](qsizetype i) { return static_cast<uchar>(start[i]); };
    const bool wide = width == 4;
    bool bigEndian = encoding == StringEncoding::UTF16BigEndian ||
                     encoding == StringEncoding::UTF32BigEndian ||
                     ((encoding == StringEncoding::UTF16 || encoding == StringEncoding::UTF32) &&
                      QSysInfo::ByteOrder == QSysInfo::BigEndian);
    qsizetype skip = 0;
    // A mark overrides even an explicitly ordered encoding: FE FF 00 41 passed as
    // UTF16LittleEndian is decoded big-endian and gives "A".
    if (!wide && u(0) == 0xFE && u(1) == 0xFF) {
        bigEndian = true;
        skip = 2;
    } else if (!wide && u(0) == 0xFF && u(1) == 0xFE) {
        bigEndian = false;
        skip = 2;
    } else if (wide && u(0) == 0 && u(1) == 0 && u(2) == 0xFE && u(3) == 0xFF) {
        bigEndian = true;
        skip = 4;
    } else if (wide && u(0) == 0xFF && u(1) == 0xFE && u(2) == 0 && u(3) == 0) {
        bigEndian = false;
        skip = 4;
    }
    const QStringConverter::Encoding codec =
        wide ? (bigEndian ? QStringConverter::Utf32BE : QStringConverter::Utf32LE)
             : (bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
    return decode(start + skip, size - skip, codec);
}

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

// Walks both texts together, comparing digit runs by value and other characters by case-folded
// code. "file10" sorts after "file9", because a run of two digits beats a run of one. OrderedSame
// does not mean identical: "A01" and "a1" compare as the same. No run is converted to a number, so
// its length cannot cause an overflow.
ComparisonResult numericalCaseInsensitiveCompare(const QString &text, const QString &other)
{
    const qsizetype n = text.size();
    const qsizetype m = other.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (isAsciiDigit(text[i]) && isAsciiDigit(other[j])) {
            // Compare the runs by value: skip leading zeros, then the longer run is larger, then
            // the first differing digit decides.
            qsizetype ei = i;
            while (ei < n && isAsciiDigit(text[ei]))
                ++ei;
            qsizetype ej = j;
            while (ej < m && isAsciiDigit(other[ej]))
                ++ej;
            qsizetype si = i;
            // Stopping before the last digit keeps one digit of an all-zero run, so "000" and "0"
            // both shrink to "0".
            while (si < ei - 1 && text[si] == QLatin1Char('0'))
                ++si;
            qsizetype sj = j;
            while (sj < ej - 1 && other[sj] == QLatin1Char('0'))
                ++sj;
            const qsizetype li = ei - si;
            const qsizetype lj = ej - sj;
            if (li != lj)
                return li < lj ? OrderedAscending : OrderedDescending;
            for (qsizetype k = 0; k < li; ++k) {
                if (text[si + k] != other[sj + k])
                    return text[si + k] < other[sj + k] ? OrderedAscending : OrderedDescending;
            }
            // Equal runs may differ in length, as "007" and "7" do, so each index moves to the end
            // of its own run.
            i = ei;
            j = ej;
            continue;
        }
        const char32_t a = QChar::toCaseFolded(text[i].unicode());
        const char32_t b = QChar::toCaseFolded(other[j].unicode());
        if (a != b)
            return a < b ? OrderedAscending : OrderedDescending;
        ++i;
        ++j;
    }
    // One text is a prefix of the other under these rules, and the one with characters left sorts
    // later.
    if (i < n)
        return OrderedDescending;
    if (j < m)
        return OrderedAscending;
    return OrderedSame;
}

namespace {

// Calls visit(code point, position, width) for each character of text. A surrogate pair is one
// character; an unpaired surrogate stands for itself (toUcs4() would turn it into U+FFFD and so
// change text that is merely passed through).
template<typename Visit>
void forEachCharacter(const QString &text, Visit visit)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end is
        // visited alone with width 1.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        visit(c, i, width);
        i += width;
    }
}

} // namespace

// The returned predicate holds its own list of code points and stays usable after the argument is
// gone. Lookup is a linear search, and repeated characters do no harm. With no characters it
// matches nothing.
CharacterSet characterSetWithCharacters(const QString &characters)
{
    QList<char32_t> points;
    forEachCharacter(characters, [&](char32_t c, qsizetype, qsizetype) { points.append(c); });
    return [points](char32_t c) { return points.contains(c); };
}

QString stringByDeletingCharactersInSet(const QString &text, const CharacterSet &set)
{
    if (!set)
        return text;
    QString out;
    out.reserve(text.size());
    forEachCharacter(text, [&](char32_t c, qsizetype position, qsizetype width) {
        // Kept characters are copied as their original units, so an unpaired surrogate comes
        // through unchanged.
        if (!set(c))
            out.append(QStringView(text).mid(position, width));
    });
    return out;
}

// Moves begin forward and end backward past members of the set, then cuts once. For "xxabx" and a
// set of "x", begin stops at 2 and end at 4, which leaves "ab". An unset predicate leaves the text
// as it is.
QString stringByTrimmingCharactersInSet(const QString &text, const CharacterSet &set)
{
    if (!set)
        return text;
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        char32_t c = text[begin].unicode();
        qsizetype width = 1;
        if (text[begin].isHighSurrogate() && begin + 1 < end && text[begin + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[begin], text[begin + 1]);
            width = 2;
        }
        if (!set(c))
            break;
        begin += width;
    }
    while (end > begin) {
        char32_t c = text[end - 1].unicode();
        qsizetype width = 1;
        // Going backwards, the low surrogate is met first. The test against begin keeps a pair
        // from reaching into the part already trimmed at the front.
        if (text[end - 1].isLowSurrogate() && end - 2 >= begin && text[end - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
            width = 2;
        }
        if (!set(c))
            break;
        end -= width;
    }
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

bool containsCharacterInSet(const QString &text, const CharacterSet &set)
{
    if (!set)
        return false;
    bool found = false;
    // The walk always covers the whole text, but once found is true the short circuit stops
    // further calls to set.
    forEachCharacter(text, [&](char32_t c, qsizetype, qsizetype) { found = found || set(c); });
    return found;
}

// Applies the replacements one after another to the text inside the range and leaves the rest
// untouched. Later searches see earlier results: "a" to "b" followed by "b" to "c" turns "ab" into
// "bb" and then "cc".
QString stringByReplacingSubStrings(const QString &text, const QStringList &searchTexts,
                                    const QStringList &values, Qt::CaseSensitivity options,
                                    Range range)
{
    // The length is compared with what remains after location, so no sum can overflow. A range
    // outside the text gives a null QString, not the original text.
    if (range.location < 0 || range.length < 0 || range.location > text.size() ||
        range.length > text.size() - range.location)
        return QString();
    QString work = text.mid(range.location, range.length);
    for (qsizetype i = 0; i < searchTexts.size(); ++i) {
        // An empty search text would match between all characters, so it is skipped; its value is
        // skipped with it, as both lists share the index.
        if (searchTexts[i].isEmpty())
            continue;
        // A search text without a partner in values is deleted from the range.
        const QString value = i < values.size() ? values[i] : QString();
        work.replace(searchTexts[i], value, options);
    }
    // The tail is taken from the original text by the original range, so it stays correct when
    // work has grown or shrunk.
    return text.left(range.location) + work + text.mid(range.location + range.length);
}

} // namespace StringAdditions
