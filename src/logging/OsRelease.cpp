/*
 * Finds the os-release file, reads a bounded part of it and turns its lines into a hash. read()
 * chooses the file and passes the bytes to parse(), which checks each name with isValidName() and
 * decodes each value with unquoted().
 */
#include "logging/OsRelease.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A few hundred bytes in practice.
constexpr qint64 kMaxOsReleaseSize = 64 * 1024;

// The first character must be a capital, so "_A" and "1A" are refused.
bool isValidName(QStringView name)
{
    if (name.isEmpty() || !(name.front() >= u'A' && name.front() <= u'Z'))
        return false;
    for (const QChar c : name) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    }
    return true;
}

QString unquoted(QStringView value)
{
    QString out;
    out.reserve(value.size());
    // A quote switches the state without ending the value: a"b c"d gives ab cd. An unclosed quote
    // runs to the end.
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (quote) {
        case Quote::Single:
            if (c == u'\'')
                quote = Quote::None;
            else
                out.append(c);
            break;
        case Quote::Double:
            if (c == u'"') {
                quote = Quote::None;
            } else if (c == u'\\' && i + 1 < value.size() &&
                       QStringView(u"\"\\$`").contains(value[i + 1])) {
                // The increment consumes the escaped character, so an escaped quote does not close
                // the string.
                out.append(value[++i]);
            } else {
                out.append(c);
            }
            break;
        case Quote::None:
            if (c == u'"')
                quote = Quote::Double;
            else if (c == u'\'')
                quote = Quote::Single;
            else if (c == u'\\' && i + 1 < value.size())
                out.append(value[++i]);
            else
                out.append(c);
            break;
        }
    }
    return out;
}

} // namespace

namespace OsRelease {

Fields parse(const QByteArray &text)
{
    Fields fields;
    for (const QByteArray &bytes : text.split('\n')) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Covers a missing "=" (-1) and an empty name (0). "NAME =x" fails too, as the space
        // belongs to the name.
        if (eq <= 0 || !isValidName(QStringView(line).left(eq)))
            continue;
        // Only the first "=" splits, so a value may contain more of them.
        fields.insert(line.left(eq), unquoted(QStringView(line).mid(eq + 1)));
    }
    return fields;
}

Fields read(const QString &path)
{
    QString file = path;
    if (file.isEmpty()) {
        file = QStringLiteral("/etc/os-release");
        if (!QFileInfo::exists(file))
            file = QStringLiteral("/usr/lib/os-release");
    }
    // Read in place: a child process would hold up the event loop that opens the log.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Anything past the limit is ignored, which can cut the last line short.
    return parse(in.read(kMaxOsReleaseSize));
}

} // namespace OsRelease
