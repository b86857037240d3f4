/*
 * Runs a scripted HTTP server as a Python child process for upload tests, and makes short-lived
 * certificates with the openssl command. The canned answer goes to the script through files and
 * arguments, the port comes back as the first line of its output, and the script leaves what it
 * received in a file that the tests read. Both constructors report trouble as test failures and
 * still return, so an object can exist without a working server or a full set of certificates.
 */
#include "UploadServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "common/TestSupport.h"

UploadServer::UploadServer(const Answer &answer)
{
    const QString bodyFile = fDir.filePath(QStringLiteral("body"));
    TestSupport::writeFile(bodyFile, answer.body);
    QStringList arguments{QStringLiteral(QUIL_UPLOAD_SERVER_SCRIPT),
                          QStringLiteral("--mode"),
                          QString::fromLatin1(answer.mode),
                          QStringLiteral("--status"),
                          QString::number(answer.status),
                          QStringLiteral("--body-file"),
                          bodyFile,
                          QStringLiteral("--content-type"),
                          QString::fromLatin1(answer.contentType),
                          QStringLiteral("--record"),
                          fDir.filePath(QStringLiteral("request"))};
    if (!answer.extraHead.isEmpty()) {
        const QString headFile = fDir.filePath(QStringLiteral("head"));
        TestSupport::writeFile(headFile, answer.extraHead);
        arguments << QStringLiteral("--head-file") << headFile;
    }
    // The certificate alone decides whether both arguments are passed; a key without a certificate
    // is ignored.
    if (!answer.certFile.isEmpty()) {
        arguments << QStringLiteral("--cert") << answer.certFile << QStringLiteral("--key")
                  << answer.keyFile;
    }
    // The script's error output goes straight to that of the test run, so a Python traceback is
    // visible there. Standard output stays separate and is read for the port.
    fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fProcess.start(QStringLiteral("python3"), arguments);
    const QDeadlineTimer deadline(10'000);
    // Data may arrive in pieces, such as "54" and then "321" with the line break, so the loop
    // waits for a whole line. All rounds share one limit of ten seconds, and a script that exits
    // early ends the wait at once.
    while (!fProcess.canReadLine() && !deadline.hasExpired() &&
           fProcess.state() != QProcess::NotRunning) {
        fProcess.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    if (fProcess.canReadLine()) {
        // toInt() gives 0 for text that is not a number, which the check below then reports.
        fPort = fProcess.readLine().trimmed().toInt();
    }
    if (fPort <= 0) {
        // ASSERT macros return from the function and cannot be used in a constructor. This one
        // only records the failure, and the test carries on.
        ADD_FAILURE() << "the upload test server did not start";
    }
}

UploadServer::~UploadServer()
{
    // The process is ended before the members are destroyed, so it no longer uses the files in
    // fDir by then. Waiting also collects the ended child.
    fProcess.kill();
    fProcess.waitForFinished(10'000);
}

QString UploadServer::hostAndPort() const
{
    // For TLS, the certificate has to carry this numeric address, not a host name.
    return QStringLiteral("127.0.0.1:%1").arg(fPort);
}

QByteArray UploadServer::recordedRequest() const
{
    return TestSupport::readFile(fDir.filePath(QStringLiteral("request")));
}

bool UploadServer::hasRecordedRequest() const
{
    // Only existence counts, so an empty record still means that a request was recorded.
    return QFile::exists(fDir.filePath(QStringLiteral("request")));
}

namespace {

bool runOpenssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl cannot be started. The exit code means nothing
    // after a crash, so the exit status is checked before it.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

} // namespace

TestCertificates::TestCertificates(const QString &serverName)
{
    caFile = dir.filePath(QStringLiteral("ca.pem"));
    certFile = dir.filePath(QStringLiteral("server.pem"));
    keyFile = dir.filePath(QStringLiteral("server.key"));
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString request = dir.filePath(QStringLiteral("server.csr"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));
    // Clients match numeric addresses against IP entries and host names against DNS entries. A
    // name of digits and dots gives "IP:", while "localhost" gives "DNS:localhost".
    const bool isAddress =
        QRegularExpression(QStringLiteral(R"(^[0-9.]+$)")).match(serverName).hasMatch();
    TestSupport::writeFile(
        extensions, QStringLiteral("subjectAltName=%1:%2\n"
                                   "basicConstraints=CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n")
                        .arg(isAddress ? QStringLiteral("IP") : QStringLiteral("DNS"), serverName)
                        .toUtf8());
    // First a self-signed CA is made, then the server's key and request, then the CA signs that
    // request with the extensions file. Each step needs files from the ones before, so the first
    // failure skips the rest and leaves ok false. The -nodes option keeps the keys unencrypted;
    // otherwise openssl would ask for a passphrase.
    ok = runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caFile,
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=Upload Test CA")}) &&
         runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile,
                     QStringLiteral("-out"), request, QStringLiteral("-subj"),
                     QStringLiteral("/CN=") + serverName}) &&
         runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), caFile, QStringLiteral("-CAkey"), caKey,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certFile,
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                     extensions});
}
