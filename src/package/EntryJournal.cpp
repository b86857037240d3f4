#include "package/EntryJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/AppPaths.h"
#include "logging/AtomicFile.h"
#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "logging/PosixIo.h"
#include "plist/JsonPlist.h"
#include "util/QuilExtras.h"

namespace {

// A rewrite's temporary older than this belongs to no rewrite, whatever its lock says.
constexpr int kLeftoverAgeSeconds = 60;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString nowText()
{
    const QDateTime now = Clock::now();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// True when the file is empty or ends with a line end.
bool endsWithLineEnd(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        return true;
    }
    char last = '\n';
    return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

// Hands out the lines of a file one at a time, through a buffer of its own, holding no more than
// limit bytes of a line: the rest of a longer one is read past, not kept.
class LineReader
{
public:
    enum class Result { Line, TooLong, End };

    LineReader(QFile &file, qsizetype limit)
        : fFile(file)
        , fLimit(limit)
        , fChunk(kChunkBytes, Qt::Uninitialized)
    {
    }

    // The next line, without its line end (the last one may have none).
    Result next(QByteArray *line)
    {
        line->clear();
        bool started = false;
        bool tooLong = false;
        while (fill()) {
            started = true;
            const char *from = fChunk.constData() + fPos;
            const auto *found = static_cast<const char *>(
                std::memchr(from, '\n', static_cast<std::size_t>(fFilled - fPos)));
            const qsizetype end = found ? fPos + (found - from) : -1;
            const qsizetype stop = end < 0 ? fFilled : end;
            if (!tooLong && line->size() + (stop - fPos) > fLimit) {
                tooLong = true;
                line->clear();
                line->squeeze();
            }
            if (!tooLong) {
                line->append(fChunk.constData() + fPos, stop - fPos);
            }
            fPos = end < 0 ? fFilled : end + 1;
            if (end >= 0) {
                break;
            }
        }
        if (!started) {
            return Result::End;
        }
        return tooLong ? Result::TooLong : Result::Line;
    }

private:
    static constexpr qsizetype kChunkBytes = 64 * 1024;

    // True when unread bytes are in the buffer.
    bool fill()
    {
        if (fPos < fFilled) {
            return true;
        }
        const qint64 got = fFile.read(fChunk.data(), kChunkBytes);
        fPos = 0;
        fFilled = got > 0 ? static_cast<qsizetype>(got) : 0;
        return fFilled > 0;
    }

    QFile &fFile;
    qsizetype fLimit;
    QByteArray fChunk;
    qsizetype fPos = 0;
    qsizetype fFilled = 0;
};

// Opens the journal for appending and locks it. A journal that a rewrite replaced while this
// waited for the lock is opened again, so the line goes into the file that stays.
int openLocked(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    for (;;) {
        const int fd = ::open(encoded.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return -1;
        }
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (locked != 0 || ::fstat(fd, &held) != 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        if (::stat(encoded.constData(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            return fd;
        }
        ::close(fd);
    }
}

QString text(const QVariantMap &record, const QString &key)
{
    return record.value(key).toString();
}

} // namespace

namespace EntryJournal {

QString defaultPath()
{
    return AppPaths::stateFolder() + QStringLiteral("/entries.jsonl");
}

bool append(QVariantMap record, const QString &path, QString *error)
{
    const auto failWith = [&](const QString &reason) {
        diagError(QStringLiteral("EntryJournal: %1").arg(reason));
        if (error) {
            *error = reason;
        }
        return false;
    };
    if (!record.contains(kTime)) {
        record.insert(kTime, nowText());
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            return failWith(QStringLiteral("cannot make the folder %1").arg(folder));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const int fd = openLocked(path);
    if (fd < 0) {
        return failWith(QStringLiteral("cannot open %1: %2").arg(path, errnoText()));
    }
    // Read as well as appended to: its last byte tells whether an earlier line was torn. A file
    // made by someone else, or before the journal was kept private, is made private.
    ::fchmod(fd, 0600);
    QByteArray line = JsonPlist::toJson(record) + '\n';
    if (!endsWithLineEnd(fd)) {
        line.prepend('\n');
    }
    if (!PosixIo::writeAll(fd, line) || ::fsync(fd) != 0) {
        const QString reason = QStringLiteral("cannot write to %1: %2").arg(path, errnoText());
        ::close(fd);
        return failWith(reason);
    }
    if (::close(fd) != 0) {
        return failWith(QStringLiteral("cannot close %1: %2").arg(path, errnoText()));
    }
    return true;
}

ReadSummary forEachRecord(const QString &path, const RecordVisitor &visit)
{
    ReadSummary summary;
    QFile file(path);
    if (!file.exists()) {
        return summary;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        summary.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return summary;
    }
    LineReader lines(file, kMaxLineBytes);
    QByteArray line;
    for (;;) {
        const LineReader::Result result = lines.next(&line);
        if (result == LineReader::Result::End) {
            break;
        }
        if (result == LineReader::Result::TooLong) {
            ++summary.skipped;
            continue;
        }
        if (line.isEmpty()) {
            continue;
        }
        QString why;
        const std::optional<QVariantMap> record = JsonPlist::dictionaryFromJson(line, &why);
        if (!record) {
            ++summary.skipped;
            continue;
        }
        ++summary.records;
        if (!visit(*record, line)) {
            return summary;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        summary.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    }
    return summary;
}

Contents read(const QString &path)
{
    Contents contents;
    const ReadSummary summary =
        forEachRecord(path, [&contents](const QVariantMap &record, const QByteArray &line) {
            contents.records.append(record);
            contents.lines.append(line);
            return true;
        });
    contents.skipped = summary.skipped;
    contents.error = summary.error;
    return contents;
}

QDateTime timeOf(const QVariantMap &record)
{
    return QDateTime::fromString(record.value(kTime).toString(), Qt::ISODateWithMs);
}

Forgotten forgetBefore(const std::optional<QDateTime> &before, const QString &path)
{
    Forgotten result;
    if (!QFileInfo::exists(path)) {
        return result;
    }
    const int fd = openLocked(path);
    if (fd < 0) {
        result.error = QStringLiteral("cannot open %1: %2").arg(path, errnoText());
        return result;
    }
    QFile journal;
    if (!journal.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ::close(fd);
        result.error = QStringLiteral("cannot read %1: %2").arg(path, journal.errorString());
        return result;
    }
    // Read from the start: the descriptor was opened for appending.
    journal.seek(0);
    // The rewrites a kill cut short.
    AtomicFile::removeLeftoverTemporaries(QFileInfo(path).absolutePath(), kLeftoverAgeSeconds,
                                          QStringLiteral("EntryJournal"));
    // The records that stay, written beside the journal and put in its place in one step.
    const auto keep = [&](int out, QString *why) {
        LineReader lines(journal, kMaxLineBytes);
        QByteArray line;
        for (;;) {
            const LineReader::Result got = lines.next(&line);
            if (got == LineReader::Result::End) {
                break;
            }
            if (got == LineReader::Result::Line && line.isEmpty()) {
                continue;
            }
            QString unreadable;
            const std::optional<QVariantMap> record =
                got == LineReader::Result::Line ? JsonPlist::dictionaryFromJson(line, &unreadable)
                                                : std::nullopt;
            const QDateTime time = record ? timeOf(*record) : QDateTime();
            // A record whose time cannot be read is dated by nothing: it goes with the damage.
            if (!record || !before || !time.isValid() || time < *before) {
                ++result.removed;
                continue;
            }
            ++result.kept;
            line += '\n';
            if (!PosixIo::writeAll(out, line)) {
                *why = QStringLiteral("cannot write %1: %2").arg(path, errnoText());
                return false;
            }
        }
        if (journal.error() != QFileDevice::NoError) {
            *why = QStringLiteral("cannot read %1: %2").arg(path, journal.errorString());
            return false;
        }
        return true;
    };
    QString why;
    std::optional<AtomicFile::Temporary> kept =
        AtomicFile::Temporary::write(path, keep, 0600, &why);
    if (!kept || result.removed == 0) {
        ::close(fd);
        if (!kept) {
            result.error = why;
            result.removed = 0;
        }
        return result;
    }
    // In place before the lock goes: an append that waits for it then finds the new file.
    if (!kept->moveTo(path, AtomicFile::Existing::Replace)) {
        result.error = QStringLiteral("cannot replace %1: %2").arg(path, errnoText());
        result.removed = 0;
    }
    ::close(fd);
    return result;
}

QString describe(const QVariantMap &record)
{
    const QVariantMap guest = record.value(kGuest).toMap();
    QStringList addresses;
    for (const QVariant &address : guest.value(QStringLiteral("emails")).toList()) {
        addresses << address.toString();
    }
    if (addresses.isEmpty() && guest.contains(QStringLiteral("email"))) {
        addresses << guest.value(QStringLiteral("email")).toString();
    }
    QStringList parts{text(record, kTime), text(record, kEvent), text(record, kCustomerId)};
    parts << (addresses.isEmpty() ? QStringLiteral("-") : addresses.join(QLatin1Char(',')));
    if (guest.contains(QStringLiteral("mobile"))) {
        parts << guest.value(QStringLiteral("mobile")).toString();
    }
    if (record.contains(kPackage)) {
        parts << text(record, kPackage);
    }
    if (record.contains(kError)) {
        parts << text(record, kError);
    }
    if (record.contains(kWaiting)) {
        parts << QStringLiteral("(%1)").arg(text(record, kWaiting));
    }
    if (record.contains(kFailedEntry)) {
        parts << QStringLiteral("(failed/%1)").arg(text(record, kFailedEntry));
    }
    return parts.join(QStringLiteral("  "));
}

} // namespace EntryJournal
