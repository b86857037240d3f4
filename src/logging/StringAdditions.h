#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Additions to text: bounded C-string conversion, numeric ordering, character deletion and
// multiple replacement.
namespace StringAdditions {

// Text encodings, numbered as the platform's string encodings are, so stored values keep their
// meaning. Any other value is an encoding without an equivalent here.
enum class StringEncoding : std::uint32_t {
    ASCII = 1,
    UTF8 = 4,
    ISOLatin1 = 5,
    // UTF-16 in host byte order unless the bytes begin with a byte-order mark.
    UTF16 = 10,
    UTF16BigEndian = 0x90000100,
    UTF16LittleEndian = 0x94000100,
    // UTF-32 in host byte order unless the bytes begin with a byte-order mark.
    UTF32 = 0x8c000100,
    UTF32BigEndian = 0x98000100,
    UTF32LittleEndian = 0x9c000100,
};

// Reads text from bytes up to the first zero unit (one unit is 1, 2 or 4 bytes, the size of "."
// in the encoding), reading at most maxLength bytes; 0 means no bound. A leading byte-order mark
// (UTF-8 EF BB BF, UTF-16 or UTF-32 in either order) is not part of the text; for UTF-16 and
// UTF-32 it sets the byte order. Gives nullopt when bytes is null, the encoding is unknown,
// maxLength is smaller than one unit, or the bytes are not valid in the encoding; a count of zero
// units gives the empty text.
std::optional<QString> stringWithCString(const char *bytes, std::size_t maxLength,
                                         StringEncoding encoding);

enum ComparisonResult { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

// Compares without regard to letter case; runs of ASCII digits compare by numeric value, so
// "file9" sorts before "file10".
// Nothing in the station calls it today; kept as one of the string additions' published operations.
ComparisonResult numericalCaseInsensitiveCompare(const QString &text, const QString &other);

// A set of characters (Unicode code points).
using CharacterSet = std::function<bool(char32_t)>;
// The set of the code points in characters.
CharacterSet characterSetWithCharacters(const QString &characters);

// The text with every character of the set removed.
QString stringByDeletingCharactersInSet(const QString &text, const CharacterSet &set);

// The text without the characters of the set at its start and its end; the inside is kept.
QString stringByTrimmingCharactersInSet(const QString &text, const CharacterSet &set);

// True when some character of the text belongs to the set.
bool containsCharacterInSet(const QString &text, const CharacterSet &set);

// A range of UTF-16 positions, as the platform's ranges count.
struct Range
{
    qsizetype location = 0;
    qsizetype length = 0;
};

// Inside range, replaces every occurrence of searchTexts[i] with values[i] (the empty text where
// values is shorter; surplus values are ignored), one search text after the other in list order;
// the text outside the range is kept as it is. An empty search text replaces nothing. Gives a null
// QString when the range lies outside the text.
// Nothing in the station calls it today; kept as one of the string additions' published operations.
QString stringByReplacingSubStrings(const QString &text, const QStringList &searchTexts,
                                    const QStringList &values, Qt::CaseSensitivity options,
                                    Range range);

} // namespace StringAdditions
