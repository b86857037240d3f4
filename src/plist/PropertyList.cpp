/*
 * Converts property-list values between QVariant and XML text, with limits on document size and
 * nesting. Writing takes two passes: checkValue walks the whole value and refuses what the format
 * cannot hold, then Writer prints it, relying on those checks and testing the characters of text
 * and keys itself. Reading runs one QXmlStreamReader forward through Reader, whose value methods
 * leave the stream on the end tag of the element they were given; the loops over arrays and
 * dictionaries depend on that. Failure shows as an empty byte array or an invalid QVariant, with a
 * reason in error.
 */
#include "plist/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace PropertyList {

namespace {

// Shared by checkValue, Writer and kindOf, so the three agree on what counts as an integer. Bool
// is left out because it has an element of its own.
bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString tooDeep()
{
    return QStringLiteral("containers nested deeper than %1 levels").arg(kMaxDepth);
}

// depth: how many containers hold value.
bool checkValue(const QVariant &value, int depth, QString *error)
{
    // error may be null, as isPropertyListValue wants only the answer. Returning false lets a case
    // end with the call itself.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const int id = value.metaType().id();
    if (!value.isValid())
        return fail(QStringLiteral("a null value"));
    if (isIntegerType(id)) {
        // Of the integer types only these two can exceed what parseInteger accepts on reading;
        // 9223372036854775807 is the largest value let through.
        if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
            if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return fail(QStringLiteral("an integer above the 64-bit signed range"));
        }
        return true;
    }
    switch (id) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QStringList:
        // The strings inside need no visit, being allowed values, but the list itself counts as
        // one more container.
        return depth < kMaxDepth || fail(tooDeep());
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        if (!when.isValid())
            return fail(QStringLiteral("an invalid date"));
        // The document's date form has room for four-digit years only.
        const int year = when.toUTC().date().year();
        // Judged in UTC because Writer prints UTC: half past midnight on 1 January 10000, one hour
        // east of Greenwich, still falls in 9999 and passes.
        if (year < 1 || year > 9999)
            return fail(QStringLiteral("a date outside the years 1 to 9999"));
        return true;
    }
    case QMetaType::QVariantList: {
        // depth counts the containers around this one, so the outermost has 0 and at most
        // kMaxDepth containers can be nested. Without the limit the recursion could exhaust the
        // stack.
        if (depth >= kMaxDepth)
            return fail(tooDeep());
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            if (!checkValue(item, depth + 1, error))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        if (depth >= kMaxDepth)
            return fail(tooDeep());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!checkValue(it.value(), depth + 1, error))
                return false;
        return true;
    }
    default:
        return fail(
            QStringLiteral("a value of type %1").arg(QString::fromLatin1(value.typeName())));
    }
}

// XML 1.0 cannot carry most C0 control characters, nor unpaired surrogates.
bool xmlSafe(const QString &text)
{
    // Plain pointers: this runs over every character of a settings file at each save.
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // A high half needs a low half right after it. The pair is stepped over together, so
            // the low half is not met again and mistaken for a lone one.
            if (p + 1 >= end || !QChar::isLowSurrogate(p[1]))
                return false;
            ++p;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

void escapeInto(QByteArray &out, const QString &text)
{
    // Runs between the characters that need an entity are converted in one piece.
    const QStringView view(text);
    // start marks the first character not yet written. For a<b the loop stops at i = 1, writes "a"
    // and the entity and sets start to 2; the call after the loop writes "b".
    qsizetype start = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        const char *entity = nullptr;
        switch (view[i].unicode()) {
        case u'&':
            entity = "&amp;";
            break;
        case u'<':
            entity = "&lt;";
            break;
        case u'>':
            entity = "&gt;";
            break;
        case u'\r':
            // A literal carriage return would be folded into a line feed by every XML reader.
            entity = "&#13;";
            break;
        default:
            continue;
        }
        out += view.mid(start, i - start).toUtf8();
        out += entity;
        start = i + 1;
    }
    out += view.mid(start).toUtf8();
}

// Prints a value that checkValue has already accepted: number ranges, date years and nesting are
// not tested again. Nothing is rolled back on failure, so when write returns false, out holds a
// partial document that the caller must drop.
class Writer
{
public:
    QByteArray out;
    QString error;

    // level is the number of tabs before the element and grows by one per container; the outermost
    // value has 0, like the plist tag around it.
    bool write(const QVariant &value, int level)
    {
        const int id = value.metaType().id();
        if (isIntegerType(id)) {
            const QByteArray number =
                (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt)
                    ? QByteArray::number(value.toULongLong())
                    : QByteArray::number(value.toLongLong());
            line(level, "<integer>" + number + "</integer>");
            return true;
        }
        switch (id) {
        case QMetaType::QString:
            return writeString(value.toString(), level, "string");
        case QMetaType::Bool:
            line(level, value.toBool() ? "<true/>" : "<false/>");
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            line(level, "<real>" + realText(value.toDouble()) + "</real>");
            return true;
        case QMetaType::QByteArray:
            writeData(value.toByteArray(), level);
            return true;
        case QMetaType::QDateTime:
            // Qt::ISODate carries whole seconds, so milliseconds are dropped, and toUTC() gives
            // the final Z that parseDate requires.
            line(level, "<date>" + value.toDateTime().toUTC().toString(Qt::ISODate).toLatin1() +
                            "</date>");
            return true;
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                line(level, "<array/>");
                return true;
            }
            line(level, "<array>");
            for (const QVariant &item : list)
                if (!write(item, level + 1))
                    return false;
            line(level, "</array>");
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            if (map.isEmpty()) {
                line(level, "<dict/>");
                return true;
            }
            line(level, "<dict>");
            // Keys come out sorted, as QMap iterates in key order, so equal dictionaries give the
            // same bytes.
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!writeString(it.key(), level + 1, "key"))
                    return false;
                if (!write(it.value(), level + 1))
                    return false;
            }
            line(level, "</dict>");
            return true;
        }
        default:
            error = QStringLiteral("a value of type %1 is not a property-list value")
                        .arg(QString::fromLatin1(value.typeName()));
            return false;
        }
    }

private:
    void indent(int level) { out.append(level, '\t'); }

    void line(int level, const QByteArray &text)
    {
        indent(level);
        out += text;
        out += '\n';
    }

    bool writeString(const QString &text, int level, const char *tag)
    {
        // Tested before anything is written. Escaping would not help, since XML 1.0 forbids these
        // characters even as character references.
        if (!xmlSafe(text)) {
            error = QStringLiteral("text holds a character that XML cannot carry");
            return false;
        }
        indent(level);
        out += '<';
        out += tag;
        out += '>';
        escapeInto(out, text);
        out += "</";
        out += tag;
        out += ">\n";
        return true;
    }

    static QByteArray realText(double v)
    {
        // NaN and the infinities are settled before formatting, in spellings that parseReal
        // recognises.
        if (std::isnan(v))
            return "nan";
        if (std::isinf(v))
            return v > 0 ? "inf" : "-inf";
        // The shortest form of a negative zero drops its sign.
        if (v == 0 && std::signbit(v))
            return "-0.0";
        // The shortest text that reads back to exactly the same double.
        QByteArray text = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
        // A bare whole number gets a fraction so that it still looks like a real: 2 becomes 2.0,
        // while 1e+20 stays as it is.
        if (!text.contains('.') && !text.contains('e') && !text.contains('n') &&
            !text.contains('i'))
            text += ".0";
        return text;
    }

    void writeData(const QByteArray &data, int level)
    {
        // Lines of base64 at the element's own indentation, as plistlib writes them.
        const int width = std::max(16, 76 - 8 * level);
        // Each tab is counted as 8 columns, and the width does not drop below 16. At level 1 that
        // makes 68 characters from 51 bytes, at level 8 it is 16 from 12. The chunk is a multiple
        // of 3, so padding can appear only on the last line and the joined lines decode as one
        // text.
        const int chunk = (width / 4) * 3;
        line(level, "<data>");
        for (qsizetype i = 0; i < data.size(); i += chunk)
            line(level, data.mid(i, chunk).toBase64());
        line(level, "</data>");
    }
};

// Reads one document in a single forward pass, so an object serves one call of parse(). The first
// problem sets failed and reason; after that the methods only unwind, which is why failed is
// tested after each parseValue before its result is used.
class Reader
{
public:
    explicit Reader(const QByteArray &document)
        : xml(document)
    {
    }

    QVariant parse(QString *error)
    {
        QVariant result = parseDocument();
        // atEnd() is also true after a stream error, so a loop may have ended without reporting
        // one.
        if (!failed && xml.hasError())
            fail(xml.errorString());
        if (failed) {
            if (error)
                *error = reason;
            return {};
        }
        return result;
    }

private:
    QXmlStreamReader xml;
    bool failed = false;
    QString reason;

    QVariant fail(const QString &why)
    {
        // Only the first reason is kept: it names the line where reading went wrong, while callers
        // such as parseArray add a general message when nextElement fails.
        if (!failed) {
            failed = true;
            reason = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(why);
        }
        return {};
    }

    // Moves to the next start or end element; false at the end of the document or on an error.
    bool nextElement()
    {
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            switch (token) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::DTD:
                // Refusing declared entities keeps a small document from expanding into a huge
                // one. The DOCTYPE that toXml writes gives only an external identifier and
                // declares none, so it passes.
                if (!xml.entityDeclarations().isEmpty() || !xml.notationDeclarations().isEmpty()) {
                    fail(QStringLiteral("the document type declares entities"));
                    return false;
                }
                break;
            // The entities predefined by XML, such as amp and lt, arrive as characters, so names
            // without a declaration are what gets here.
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("unknown entity &%1;").arg(xml.name().toString()));
                return false;
            case QXmlStreamReader::Characters:
                if (!xml.isWhitespace()) {
                    fail(QStringLiteral("text outside an element"));
                    return false;
                }
                break;
            case QXmlStreamReader::Invalid:
                fail(xml.errorString());
                return false;
            // Comments and processing instructions between elements are passed over.
            default:
                break;
            }
        }
        return false;
    }

    QVariant parseDocument()
    {
        // If nextElement has already recorded an error, this call changes nothing; the message
        // stands for a document without an element.
        if (!nextElement() || !xml.isStartElement())
            return fail(QStringLiteral("no property list in the document"));
        QVariant value;
        if (xml.name() == QLatin1String("plist")) {
            if (!nextElement() || !xml.isStartElement())
                return fail(QStringLiteral("the plist element holds no value"));
            value = parseValue(0);
            if (failed)
                return {};
            // parseValue left the stream on the value's own end tag, so the next element must be
            // the end of plist; a start tag here means a second value.
            if (!nextElement() || !xml.isEndElement() || xml.name() != QLatin1String("plist"))
                return fail(QStringLiteral("the plist element holds more than one value"));
        } else {
            // A bare value without the plist wrapper is accepted too.
            value = parseValue(0);
            if (failed)
                return {};
        }
        // Reads on to the end of the document, so that extra or malformed content after the value
        // is an error instead of going unnoticed.
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement)
                return fail(QStringLiteral("content after the property list"));
            if (token == QXmlStreamReader::Characters && !xml.isWhitespace())
                return fail(QStringLiteral("text after the property list"));
            if (token == QXmlStreamReader::Invalid)
                return fail(xml.errorString());
        }
        return value;
    }

    // Reads the text content of the current element; nested elements are an error.
    bool text(QString *out)
    {
        // Content can come in several pieces, for instance when a comment splits it, so it is
        // joined until the end tag. The output is set only on success.
        QString content;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::Characters) {
                content += xml.text();
            } else if (token == QXmlStreamReader::EndElement) {
                *out = content;
                return true;
            } else if (token == QXmlStreamReader::EntityReference) {
                fail(QStringLiteral("unknown entity &%1;").arg(xml.name().toString()));
                return false;
            } else if (token == QXmlStreamReader::StartElement) {
                fail(QStringLiteral("element <%1> inside a text value").arg(xml.name()));
                return false;
            } else if (token == QXmlStreamReader::Invalid) {
                fail(xml.errorString());
                return false;
            }
        }
        fail(QStringLiteral("the document ends inside a value"));
        return false;
    }

    // Expects the current start element to be empty (<true/>) and consumes its end.
    bool empty()
    {
        // text() does the reading and stops at the end tag, so white space inside the element is
        // accepted and other text is refused.
        QString content;
        if (!text(&content))
            return false;
        if (!content.trimmed().isEmpty()) {
            fail(QStringLiteral("text inside <%1>").arg(xml.name()));
            return false;
        }
        return true;
    }

    // depth: how many containers hold the value.
    QVariant parseValue(int depth)
    {
        // Copied because xml.name() is a view into the reader that the next read may invalidate,
        // and the name is still needed after empty() below.
        const QString name = xml.name().toString();
        const bool container = name == QLatin1String("dict") || name == QLatin1String("array");
        // The same bound as in checkValue, so a nesting that toXml accepts is also accepted on
        // reading.
        if (container && depth >= kMaxDepth)
            return fail(tooDeep());
        if (name == QLatin1String("dict"))
            return parseDict(depth);
        if (name == QLatin1String("array"))
            return parseArray(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            if (!empty())
                return {};
            return QVariant(name == QLatin1String("true"));
        }
        QString content;
        if (name == QLatin1String("string")) {
            if (!text(&content))
                return {};
            return QVariant(content);
        }
        if (name == QLatin1String("integer")) {
            if (!text(&content))
                return {};
            return parseInteger(content.trimmed());
        }
        if (name == QLatin1String("real")) {
            if (!text(&content))
                return {};
            return parseReal(content.trimmed());
        }
        if (name == QLatin1String("data")) {
            if (!text(&content))
                return {};
            // The base64 may be broken over indented lines, and strict decoding stops at white
            // space, so that is removed first. A character outside Latin-1 becomes a zero byte,
            // which makes the decoding fail.
            QByteArray compact;
            compact.reserve(content.size());
            for (const QChar c : std::as_const(content))
                if (!c.isSpace())
                    compact += c.toLatin1();
            const auto decoded =
                QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("bad base64 in <data>"));
            return QVariant(*decoded);
        }
        if (name == QLatin1String("date")) {
            if (!text(&content))
                return {};
            return parseDate(content.trimmed());
        }
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    QVariant parseInteger(const QString &t)
    {
        bool ok = false;
        qlonglong v = 0;
        const bool negative = t.startsWith(QLatin1Char('-'));
        // Only the tests use the digits without their sign; the decimal conversion gets t itself,
        // since 9223372036854775808 alone would overflow although its negative fits.
        const QString digits = negative || t.startsWith(QLatin1Char('+')) ? t.mid(1) : t;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            const qulonglong u = digits.mid(2).toULongLong(&ok, 16);
            // Negative values reach one further than positive ones, so 0x8000000000000000 is
            // allowed only with a minus.
            const qulonglong limit =
                negative ? static_cast<qulonglong>(std::numeric_limits<qint64>::max()) + 1
                         : static_cast<qulonglong>(std::numeric_limits<qint64>::max());
            if (ok && u <= limit) {
                // The subtraction wraps in unsigned arithmetic, so even the smallest 64-bit value
                // needs no signed negation: -0x10 gives 2^64 - 16, which the cast turns into -16.
                v = negative ? static_cast<qlonglong>(0 - u) : static_cast<qlonglong>(u);
            } else {
                ok = false;
            }
        } else {
            for (const QChar c : digits)
                if (!c.isDigit())
                    return fail(QStringLiteral("bad integer \"%1\"").arg(t.left(40)));
            v = t.toLongLong(&ok, 10);
        }
        // Also catches an empty element or a lone sign, for which the digit loop above has nothing
        // to test.
        if (!ok || digits.isEmpty())
            return fail(
                QStringLiteral("integer \"%1\" is out of range or malformed").arg(t.left(40)));
        return QVariant(v);
    }

    QVariant parseReal(const QString &t)
    {
        const QString lower = t.toLower();
        if (lower == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (lower == QLatin1String("inf") || lower == QLatin1String("+inf") ||
            lower == QLatin1String("infinity"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity"))
            return QVariant(-std::numeric_limits<double>::infinity());
        bool ok = false;
        QLocale c = QLocale::c();
        // Without this option a comma would pass as a group separator and 1,000 would be read as a
        // thousand.
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        const double v = c.toDouble(t, &ok);
        if (!ok || t.isEmpty())
            return fail(QStringLiteral("bad real \"%1\"").arg(t.left(40)));
        return QVariant(v);
    }

    QVariant parseDate(const QString &t)
    {
        // The full form, and the shortened forms other writers produce (2024, 2024-05, ...).
        static const QRegularExpression pattern(QStringLiteral(
            "^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::(\\d{2}))?)?)?)?)?Z$"));
        const auto m = pattern.match(t);
        if (!m.hasMatch())
            return fail(QStringLiteral("bad date \"%1\"").arg(t.left(40)));
        // A group that did not take part is captured as an empty string and gets the fallback:
        // 2024-05Z gives 2024-05-01 at 00:00:00.
        const auto part = [&m](int i, int fallback) {
            return m.captured(i).isEmpty() ? fallback : m.captured(i).toInt();
        };
        const QDate date(part(1, 0), part(2, 1), part(3, 1));
        const QTime time(part(4, 0), part(5, 0), part(6, 0));
        // The pattern only counts digits; month 13, hour 24 and year 0000 are refused here.
        if (!date.isValid() || !time.isValid())
            return fail(QStringLiteral("bad date \"%1\"").arg(t.left(40)));
        return QVariant(QDateTime(date, time, Qt::UTC));
    }

    QVariant parseArray(int depth)
    {
        QVariantList list;
        while (nextElement()) {
            // parseValue consumes the end tag of each item, so an end tag seen here is the array's
            // own. An empty array returns on the first turn.
            if (xml.isEndElement())
                return QVariant(list);
            QVariant item = parseValue(depth + 1);
            if (failed)
                return {};
            list.append(std::move(item));
        }
        return fail(QStringLiteral("unterminated <array>"));
    }

    QVariant parseDict(int depth)
    {
        QVariantMap map;
        while (nextElement()) {
            if (xml.isEndElement())
                return QVariant(map);
            if (xml.name() != QLatin1String("key"))
                return fail(QStringLiteral("<%1> where a <key> was expected").arg(xml.name()));
            QString key;
            if (!text(&key))
                return {};
            if (!nextElement() || !xml.isStartElement())
                return fail(QStringLiteral("key \"%1\" has no value").arg(key.left(40)));
            // A second key in place of the value is refused in there as an unknown element.
            QVariant value = parseValue(depth + 1);
            if (failed)
                return {};
            // A repeated key replaces the earlier value.
            map.insert(key, std::move(value));
        }
        return fail(QStringLiteral("unterminated <dict>"));
    }
};

} // namespace

bool isPropertyListValue(const QVariant &value)
{
    // Looks at types, ranges and nesting but not at characters, so toXml can still refuse text
    // that passes here.
    return checkValue(value, 0, nullptr);
}

QByteArray toXml(const QVariant &value, QString *error)
{
    QString why;
    if (!checkValue(value, 0, &why)) {
        if (error)
            *error = QStringLiteral("not a property-list value: ") + why;
        return {};
    }
    Writer writer;
    writer.out = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                   "<plist version=\"1.0\">\n");
    // Types were checked above, so a character in text or a key that XML cannot carry is what can
    // still fail here.
    if (!writer.write(value, 0)) {
        if (error)
            *error = writer.error;
        return {};
    }
    writer.out += "</plist>\n";
    return writer.out;
}

QVariant fromXml(const QByteArray &document, QString *error)
{
    if (document.size() > kMaxDocumentSize) {
        if (error)
            *error = QStringLiteral("document of %1 bytes is larger than the %2-byte limit")
                         .arg(document.size())
                         .arg(kMaxDocumentSize);
        return {};
    }
    Reader reader(document);
    // An invalid QVariant means failure, because no element is read as one; readFile relies on
    // that.
    return reader.parse(error);
}

QVariant readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return {};
    }
    if (file.size() > kMaxDocumentSize) {
        if (error)
            *error = QStringLiteral("%1 is larger than the %2-byte limit")
                         .arg(path)
                         .arg(kMaxDocumentSize);
        return {};
    }
    // The size tested above can be out of date if the file grows meanwhile, so the read is bounded
    // again. The one extra byte lets fromXml see that the limit was passed.
    const QByteArray bytes = file.read(kMaxDocumentSize + 1);
    QString why;
    QVariant value = fromXml(bytes, &why);
    if (!value.isValid() && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return value;
}

Kind kindOf(const QVariant &value)
{
    // Goes by type alone, without the checks of checkValue: an integer above the signed range is
    // still Integer and an invalid date still Date. A null QVariant falls through to Invalid.
    const int id = value.metaType().id();
    if (isIntegerType(id))
        return Kind::Integer;
    switch (id) {
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::Bool:
        return Kind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return Kind::Array;
    case QMetaType::QVariantMap:
        return Kind::Dictionary;
    default:
        return Kind::Invalid;
    }
}

} // namespace PropertyList
