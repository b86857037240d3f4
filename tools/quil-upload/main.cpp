// quil-upload: sends one upload package to the upload server with the station's own client and
// account settings, and prints the server's answer. It lets an operator resend a package by hand
// and an integrator try a server.

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "upload/UploadController.h"
#include "upload/UploadError.h"

namespace {

// Checks the arguments, reads the guest data out of the package, hands it to the upload controller
// and turns the answer into an exit status. Each check returns early, so nothing is sent until the
// package has proved to be a file with a guest data map. Standard output carries the result, while
// complaints go to standard error, so a script can parse the one without the other.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

const char kUsage[] =
    "Usage: quil-upload PACKAGE.jpg\n"
    "       quil-upload --help | --version\n"
    "\n"
    "Sends the package and the guest data embedded in it to the upload server named by the\n"
    "station's settings (prefUploadServerHost: a bare host for http, https://HOST for TLS; the\n"
    "account in prefUploadUserName, prefUploadPassword, prefUploadEvent, prefUploadClientId) and\n"
    "prints the result as an XML property list: the server's answer, or NSError.\n"
    "\n"
    "Exit status: 0 the answer's status is ok, 1 any other answer or an error, 2 bad usage.\n";

// Returns the failure status so that a caller can report and leave main in one statement.
int complain(const QString &text)
{
    std::fprintf(stderr, "quil-upload: %s\n", text.toLocal8Bit().constData());
    return kFailed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Diagnostics::setProgramName(QStringLiteral("quil-upload"));

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (const std::optional<int> code = CommandLine::standardOption(
            args, QStringLiteral("quil-upload"), kUsage, CommandLine::HelpVerb::No)) {
        return *code;
    }
    // The tool has no verbs, but "help" alone asks for the usage unless a package has that name.
    if (args == QStringList{QStringLiteral("help")} && !QFileInfo::exists(args.first())) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    // A package whose name starts with a dash has to be given as ./-name.jpg.
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-'))) {
        std::fputs(kUsage, stderr);
        return kBadUsage;
    }

    const QFileInfo package(args.first());
    if (!package.isFile()) {
        return complain(QStringLiteral("%1 is not a file").arg(args.first()));
    }
    const QVariant guestData =
        RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package.absoluteFilePath());
    QVariantMap info = guestData.toMap();
    // toMap() yields an empty map for a variant that holds none, so unreadable data, a missing
    // entry and an entry of another type all end here.
    if (info.value(KVNorvaleInfo).typeId() != QMetaType::QVariantMap) {
        return complain(
            QStringLiteral("%1 carries no guest data (%2)").arg(args.first(), KVNorvaleInfo));
    }
    QVariantMap entry = info.value(KVNorvaleInfo).toMap();
    entry.insert(QStringLiteral("thumbnailPath"), package.absoluteFilePath());
    // entry is a copy, so the new path reaches the controller only once it is put back.
    info.insert(KVNorvaleInfo, entry);

    UploadController controller;
    controller.doExecuteInThread(info);
    // Read with no wait or event loop in between, so the upload must be over when the call above
    // returns.
    const std::optional<QVariantMap> result = controller.fResultDictionary();
    if (!result) {
        return complain(QStringLiteral("no request could be built; see the lines above"));
    }
    QByteArray xml = PropertyList::toXml(*result);
    if (!xml.endsWith('\n')) {
        xml += '\n';
    }
    std::fwrite(xml.constData(), 1, static_cast<size_t>(xml.size()), stdout);
    // A result without a status gives an empty string and so exit status 1; "OK" and "ok" both
    // give 0.
    const QString status = result->value(QStringLiteral("status")).toString();
    return status.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 ? kOk : kFailed;
}
