/*
 * Writes and reads the attempt record as tab-separated text. The file is opened anew for each
 * append and each read, so no handle or position is kept between calls. append() keeps the format
 * that read() relies on: four fields to a line, with no stray tab or line end inside the package
 * or the message.
 */
#include "upload/UploadLedger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"

namespace {

// One character is replaced by one space, so "a\r\nb" becomes "a", two spaces and "b".
QString oneField(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

UploadLedger::UploadLedger(QString path)
    : fPath(std::move(path))
{
}

bool UploadLedger::append(const Entry &entry, const QString &secret) const
{
    QString message = oneField(entry.message);
    if (!secret.isEmpty())
        message.replace(secret, QStringLiteral("********"));
    // The result goes in unaltered, so it must itself hold no tab or line end; the class's
    // constants meet that.
    const QByteArray line =
        (entry.time.toString(Qt::ISODateWithMs) + QLatin1Char('\t') + oneField(entry.package) +
         QLatin1Char('\t') + entry.result + QLatin1Char('\t') + message + QLatin1Char('\n'))
            .toUtf8();
    QDir().mkpath(QFileInfo(fPath).path());
    // The mode 0600 applies when the file is created; an existing ledger keeps its permissions.
    const PosixIo::UniqueFd fd(::open(QFile::encodeName(fPath).constData(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || !PosixIo::writeAll(fd.get(), line)) {
        diag(QStringLiteral("The ledger [%1] cannot be written: %2")
                 .arg(fPath, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

QList<UploadLedger::Entry> UploadLedger::read() const
{
    QList<Entry> entries;
    QFile file(fPath);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The last piece follows the last line end: empty, or a line a kill cut short.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QStringList fields = QString::fromUtf8(lines.at(i)).split(QLatin1Char('\t'));
        // A line with another number of fields, or below with an unreadable time, is skipped and
        // the rest is still read.
        if (fields.size() != 4)
            continue;
        const QDateTime time = QDateTime::fromString(fields.at(0), Qt::ISODateWithMs);
        if (!time.isValid())
            continue;
        entries.append({time, fields.at(1), fields.at(2), fields.at(3)});
    }
    return entries;
}
