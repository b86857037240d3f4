/*
 * Reads JSON text into QVariant values and writes such values back as compact JSON. Reading is a
 * recursive descent over the bytes: nested values go back through parseValue, the steps share one
 * read position, and the first failure is kept while empty optionals unwind the calls. Writing
 * mirrors this with a recursion that appends to one byte array. Integers and reals stay apart in
 * both directions, and byte arrays and dates travel as one-key objects that parseObject turns back
 * into their own types.
 */
#include "plist/JsonPlist.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace JsonPlist {

namespace {

const QString kDataKey = QStringLiteral("$data");
const QString kDateKey = QStringLiteral("$date");
// Bounds the recursion of parseValue, so deeply nested input ends in an error instead of
// exhausting the stack. The outermost value has depth 0, so a value at depth 256 is still read and
// one at 257 is refused.
constexpr int kMaxJsonDepth = 256;

// A small JSON reader of its own, because a real written "2.0" must stay a real and QJsonValue
// keeps no difference between 2.0 and 2.
class Parser
{
public:
    explicit Parser(const QByteArray &text)
        : fText(text)
    {
    }

    // Writes to error on failure, so it must point to a string. Success needs the value to fill
    // the text apart from white space around it: "{} x" is refused.
    std::optional<QVariant> document(QString *error)
    {
        auto value = parseValue(0);
        skipSpace();
        if (value && fPos != fText.size())
            fail(QStringLiteral("unexpected text after the value"));
        // Tests fError rather than value, because the trailing-text failure above leaves value
        // filled. The offset is where reading stopped, which can lie past the start of the faulty
        // part.
        if (!fError.isEmpty()) {
            *error = QStringLiteral("not JSON: %1 at offset %2").arg(fError).arg(fPos);
            return std::nullopt;
        }
        return value;
    }

private:
    // The first reason wins. The nullopt_t result converts to any optional, so steps that return a
    // QVariant and steps that return a QString can both end with it.
    std::nullopt_t fail(const QString &why)
    {
        if (fError.isEmpty())
            fError = why;
        return std::nullopt;
    }

    void skipSpace()
    {
        while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t' ||
                                       fText[fPos] == '\n' || fText[fPos] == '\r'))
            ++fPos;
    }

    // Skips white space first and moves past c only on a match, so after a failed try the same
    // character can be tested against something else.
    bool take(char c)
    {
        skipSpace();
        if (fPos < fText.size() && fText[fPos] == c) {
            ++fPos;
            return true;
        }
        return false;
    }

    bool takeWord(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (fText.mid(fPos, n) != word)
            return false;
        fPos += n;
        return true;
    }

    std::optional<QVariant> parseValue(int depth)
    {
        if (depth > kMaxJsonDepth)
            return fail(QStringLiteral("nested too deeply"));
        skipSpace();
        if (fPos >= fText.size())
            return fail(QStringLiteral("value expected"));
        const char c = fText[fPos];
        if (c == '{')
            return parseObject(depth);
        if (c == '[')
            return parseArray(depth);
        if (c == '"') {
            auto text = parseString();
            if (!text)
                return std::nullopt;
            return QVariant(*text);
        }
        if (takeWord("true"))
            return QVariant(true);
        if (takeWord("false"))
            return QVariant(false);
        if (takeWord("null"))
            return fail(QStringLiteral("null has no property-list kind"));
        // Anything left is tried as a number; an unexpected character gives an empty token there
        // and so the message "value expected".
        return parseNumber();
    }

    std::optional<QVariant> parseNumber()
    {
        // Collects every character a number may hold and lets the grammar judge the whole token
        // afterwards, so 01, +1 and 1. are refused.
        const qsizetype start = fPos;
        bool real = false;
        while (fPos < fText.size()) {
            const char c = fText[fPos];
            if (c == '.' || c == 'e' || c == 'E')
                real = true;
            else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9')))
                break;
            ++fPos;
        }
        const QByteArray token = fText.mid(start, fPos - start);
        static const QRegularExpression grammar(
            QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
        if (token.isEmpty() || !grammar.match(QString::fromLatin1(token)).hasMatch())
            return fail(QStringLiteral("value expected"));
        bool ok = false;
        if (!real) {
            const qlonglong n = token.toLongLong(&ok);
            // A whole number beyond the signed 64-bit range falls through to a double:
            // 9223372036854775807 stays an integer, 9223372036854775808 becomes a real.
            if (ok)
                return QVariant(n);
        }
        const double d = token.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("number out of range"));
        return QVariant(d);
    }

    std::optional<uint> parseHex4()
    {
        // Moves on only when four characters remain and convert. Reporting is left to the callers,
        // which have different messages for a bad escape and a bad pair.
        if (fPos + 4 > fText.size())
            return std::nullopt;
        bool ok = false;
        const uint u = fText.mid(fPos, 4).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        fPos += 4;
        return u;
    }

    std::optional<QString> parseString()
    {
        ++fPos; // opening quote
        // Gathered as raw bytes and decoded once at the end, so characters of several bytes pass
        // through the byte loop intact.
        QByteArray utf8;
        while (true) {
            if (fPos >= fText.size())
                return fail(QStringLiteral("unterminated text"));
            const char c = fText[fPos++];
            if (c == '"')
                break;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(QStringLiteral("control character in text"));
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            if (fPos >= fText.size())
                return fail(QStringLiteral("unterminated text"));
            const char e = fText[fPos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                utf8 += e;
                break;
            case 'b':
                utf8 += '\b';
                break;
            case 'f':
                utf8 += '\f';
                break;
            case 'n':
                utf8 += '\n';
                break;
            case 'r':
                utf8 += '\r';
                break;
            case 't':
                utf8 += '\t';
                break;
            case 'u': {
                auto u = parseHex4();
                if (!u)
                    return fail(QStringLiteral("bad \\u escape"));
                char32_t code = *u;
                if (QChar::isHighSurrogate(code) && takeWord("\\u")) {
                    const auto low = parseHex4();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return fail(QStringLiteral("bad surrogate pair"));
                    code = QChar::surrogateToUcs4(char16_t(code), char16_t(*low));
                } else if (QChar::isSurrogate(code)) {
                    return fail(QStringLiteral("bad surrogate pair"));
                }
                utf8 += QString::fromUcs4(&code, 1).toUtf8();
                break;
            }
            default:
                return fail(QStringLiteral("bad escape"));
            }
        }
        return QString::fromUtf8(utf8);
    }

    std::optional<QVariant> parseArray(int depth)
    {
        ++fPos;
        QVariantList list;
        // Settles the empty array first; from here on each comma demands another value, so [1,]
        // fails.
        if (take(']'))
            return QVariant(list);
        do {
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        } while (take(','));
        if (!take(']'))
            return fail(QStringLiteral("',' or ']' expected"));
        return QVariant(list);
    }

    std::optional<QVariant> parseObject(int depth)
    {
        ++fPos;
        QVariantMap map;
        if (!take('}')) {
            do {
                skipSpace();
                if (fPos >= fText.size() || fText[fPos] != '"')
                    return fail(QStringLiteral("key expected"));
                const auto key = parseString();
                if (!key)
                    return std::nullopt;
                if (!take(':'))
                    return fail(QStringLiteral("':' expected"));
                auto value = parseValue(depth + 1);
                if (!value)
                    return std::nullopt;
                // A repeated key replaces the earlier value: {"a":1,"a":2} gives 2 for a.
                map.insert(*key, *value);
            } while (take(','));
            if (!take('}'))
                return fail(QStringLiteral("',' or '}' expected"));
        }
        // The two kinds JSON lacks.
        if (map.size() == 1 && map.contains(kDataKey)) {
            // Only an object with this single key counts as data; beside a second key, $data is an
            // ordinary entry. The type test is needed because toString() turns the number 1234
            // into text that decodes as base64.
            const QVariant text = map.value(kDataKey);
            const auto decoded = QByteArray::fromBase64Encoding(
                text.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (text.typeId() != QMetaType::QString || !decoded)
                return fail(QStringLiteral("$data needs base64 text"));
            return QVariant(*decoded);
        }
        if (map.size() == 1 && map.contains(kDateKey)) {
            const QVariant text = map.value(kDateKey);
            const QDateTime date = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
            if (text.typeId() != QMetaType::QString || !date.isValid())
                return fail(QStringLiteral("$date needs an ISO 8601 date"));
            return QVariant(date);
        }
        return QVariant(map);
    }

    QByteArray fText;
    qsizetype fPos = 0;
    QString fError;
};

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += c;
        }
    }
    out += '"';
}

void appendValue(QByteArray &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        appendString(out, value.toString());
        return;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) {
            out += "null"; // JSON has no infinities
            return;
        }
        // 17 significant digits are enough to restore any double exactly, at the cost of forms
        // like 0.10000000000000001 for 0.1.
        QByteArray text = QByteArray::number(d, 'g', 17);
        // Keep a real recognisable as a real when it is read back.
        if (!text.contains('.') && !text.contains('e'))
            text += ".0";
        out += text;
        return;
    }
    case QMetaType::QByteArray:
        out += "{\"$data\":\"" + value.toByteArray().toBase64() + "\"}";
        return;
    case QMetaType::QDateTime:
        out += "{\"$date\":";
        // Written in UTC with milliseconds, for example 2024-05-01T10:00:00.000Z, so the instant
        // does not depend on the reader's time zone.
        appendString(out, value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
        out += '}';
        return;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        out += '[';
        bool first = true;
        for (const QVariant &v : value.toList()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, v);
        }
        out += ']';
        return;
    }
    case QMetaType::QVariantMap: {
        out += '{';
        const QVariantMap map = value.toMap();
        // QMap iterates in key order, so equal dictionaries give the same text.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it != map.cbegin())
                out += ',';
            appendString(out, it.key());
            out += ':';
            appendValue(out, it.value());
        }
        out += '}';
        return;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        out += QByteArray::number(value.toLongLong());
        return;
    default:
        // An invalid QVariant ends here too. Parser refuses null, so such output cannot be read
        // back by dictionaryFromJson.
        out += "null";
    }
}

} // namespace

std::optional<QVariantMap> dictionaryFromJson(const QByteArray &json, QString *error)
{
    const auto value = Parser(json).document(error);
    if (!value)
        return std::nullopt;
    // An object such as {"$data":"AAAA"} has already become a byte array at this point, so it is
    // refused as well.
    if (value->typeId() != QMetaType::QVariantMap) {
        *error = QStringLiteral("the user information must be a JSON object");
        return std::nullopt;
    }
    return value->toMap();
}

QByteArray toJson(const QVariant &value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

} // namespace JsonPlist
