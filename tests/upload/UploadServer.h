#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// The stand-in upload server (upload_server.py) on 127.0.0.1 for the length of a test: it
// records the raw bytes of each request and answers as it is told.
class UploadServer
{
public:
    struct Answer
    {
        // NOLINTNEXTLINE(google-explicit-constructor): cases are written as brace lists
        Answer(QByteArray mode = "answer", int status = 200, QByteArray body = {},
               QByteArray contentType = "text/xml; charset=utf-8", QString certFile = {},
               QString keyFile = {})
            : mode(std::move(mode))
            , status(status)
            , body(std::move(body))
            , contentType(std::move(contentType))
            , certFile(std::move(certFile))
            , keyFile(std::move(keyFile))
        {
        }
        QByteArray mode; // "answer", "close" or "stall"
        int status;
        QByteArray body;
        QByteArray contentType;
        QString certFile; // with keyFile: speak TLS
        QString keyFile;
        // Header lines sent after Content-Type, each with its CR LF.
        QByteArray extraHead;
    };

    explicit UploadServer(const Answer &answer);
    ~UploadServer();
    UploadServer(const UploadServer &) = delete;
    UploadServer &operator=(const UploadServer &) = delete;

    bool isRunning() const { return fPort > 0; }
    int port() const { return fPort; }
    // "127.0.0.1:PORT", the form the host setting takes.
    QString hostAndPort() const;
    // The raw bytes of the last request, empty before the first.
    QByteArray recordedRequest() const;
    bool hasRecordedRequest() const;

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    int fPort = 0;
};

// A certificate authority and a server certificate it signed, made with openssl in a folder of
// their own. The server certificate names serverName (an IP address or a DNS name).
struct TestCertificates
{
    explicit TestCertificates(const QString &serverName);
    bool ok = false;
    QTemporaryDir dir;
    QString caFile;
    QString certFile;
    QString keyFile;
};
