#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The uploader's append-only record of its attempts, one line per attempt:
//   TIME<TAB>PACKAGE<TAB>RESULT<TAB>MESSAGE
// TIME in ISO 8601 with milliseconds and the local offset, PACKAGE as "yyyy-MM-dd/NAME", RESULT
// one of the words below, MESSAGE the server's message or the reason (tabs and line ends made
// spaces). Each line goes out in one write to a file opened for appending, so a kill leaves
// whole lines behind; a torn last line is skipped when the ledger is read. The account's
// password never reaches it.
class UploadLedger
{
public:
    static inline const QString kSent = QStringLiteral("sent");
    // The server answered, but not "ok": tried again later, until the tries are used up.
    static inline const QString kRefused = QStringLiteral("refused");
    // Moved to Failed/.
    static inline const QString kFailed = QStringLiteral("failed");
    // No answer (no network, refused connection, time-out, TLS): tried again later.
    static inline const QString kError = QStringLiteral("error");

    struct Entry
    {
        QDateTime time;
        QString package;
        QString result;
        QString message;
    };

    explicit UploadLedger(QString path);

    QString path() const { return fPath; }

    // Appends one line; every occurrence of secret (when not empty) in the message is masked.
    // False with a diagnostic line when the line cannot be written.
    bool append(const Entry &entry, const QString &secret = QString()) const;
    // Every whole line, in order.
    QList<Entry> read() const;

private:
    QString fPath;
};
