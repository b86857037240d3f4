// quil-package: writes and reads upload packages from the command line, through the very writer
// the station uses. The settings the writer reads are set for this run only, in a throw-away
// settings file, so the station's own settings are never changed.

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "logging/CommandLine.h"
#include "logging/Diagnostics.h"
#include "package/EntryJournal.h"
#include "package/GuestData.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/PhotoFile.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingFallbacks.h"
#include "settings/SettingsStore.h"

namespace {

// Maps one command word to a function that checks its arguments, works through the package,
// journal and queue classes, and returns the exit status. Results go to standard output, notes and
// errors to standard error, so the output can be piped. The make command runs on settings in a
// scratch folder that main owns, and main ends that run with _Exit after removing the folder; the
// other commands return from main normally. Apart from read, which looks at one given file, those
// others work on the station's own journal and queue.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

const char kUsage[] =
    "Usage: quil-package make --folder DIR --customer-id ID [--email ADDR] [--emails LIST]\n"
    "                         [--mobile NUM] [--fuse-action NAME] [--default-image PATH] PHOTO\n"
    "       quil-package read PACKAGE\n"
    "       quil-package journal [--raw | --csv]\n"
    "       quil-package retry\n"
    "       quil-package failed\n"
    "       quil-package forget [--before DATE]\n"
    "       quil-package help | --help | --version\n"
    "\n"
    "  make   writes the upload package of PHOTO into DIR's folder of the current station day\n"
    "         (the day runs from 03:00 to 03:00) and prints the package's path. Its \"emails\"\n"
    "         list, which the uploader needs, holds the one text LIST of --emails, else the ADDR\n"
    "         of --email, else nothing; --email is embedded as \"email\" too, --mobile as given,\n"
    "         --fuse-action as the custom fuse action; --default-image puts that image in the\n"
    "         package instead of PHOTO (a name that is no file is looked up among the\n"
    "         station's resources).\n"
    "  read   prints the guest data embedded in PACKAGE as an XML property list.\n"
    "  journal  lists the station's entry journal, one entry a line (time, event, customer\n"
    "         identifier, addresses, mobile number, package or error); --raw prints its records\n"
    "         as stored, one JSON object a line; --csv prints the guests' entries as CSV for\n"
    "         the event's organiser (time, customer id, e-mail addresses, mobile, opt-in; one\n"
    "         row an entry, cells a spreadsheet would take for a formula begin with '). A torn\n"
    "         or damaged line is left out and counted on standard error, and so are the\n"
    "         entries whose packages cannot be made.\n"
    "  retry  writes the packages waiting in the station's state folder now, each into its\n"
    "         original day's folder, and prints how many were written and how many still wait\n"
    "         (and how many turned out never to be makeable: they are set aside as failed);\n"
    "         a retry of the running station is waited for first.\n"
    "  failed lists the entries whose packages can never be made (the photo refused or\n"
    "         undecodable), one a line as journal lists them, the reason included. They are\n"
    "         kept with their photos' copies in the state folder's failed/ and never retried.\n"
    "  forget removes the guests' data now: the journal's records, the waiting and failed\n"
    "         entries with their photos' copies and the side files in the documents folder;\n"
    "         with --before, only what was recorded before DATE (YYYY-MM-DD, the day's start,\n"
    "         or an ISO 8601 time). The packages in the for-web-upload folder stay. The\n"
    "         station itself removes what is older than prefGuestDataDays (30 days).\n"
    "\n"
    "Exit status: 0 done, 1 the package cannot be written or carries no guest data, the journal\n"
    "cannot be read or rewritten, or packages still wait; 2 bad usage.\n";

// Hands back the code it is given, so that a caller can report and return in one statement. The
// journal command also uses it for mere notes, passing kOk and ignoring the result.
int complain(int code, const QString &text)
{
    std::fprintf(stderr, "quil-package: %s\n", text.toLocal8Bit().constData());
    return code;
}

// Without a problem text, as when no command is given, the usage text alone is printed. The status
// is 2 in both cases.
int usage(const QString &problem = QString())
{
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "quil-package: %s\n", problem.toLocal8Bit().constData());
    }
    std::fputs(kUsage, stderr);
    return kBadUsage;
}

// Holds what parseMake finds. The has flags tell an option given with an empty text from one not
// given: "--mobile=" leaves mobile empty but sets hasMobile, and make then still passes the key
// on.
struct MakeOptions
{
    QString folder;
    QString customerId;
    QString email;
    QString emails;
    QString mobile;
    QString fuseAction;
    QString defaultImage;
    QString photo;
    bool hasEmail = false;
    bool hasEmails = false;
    bool hasMobile = false;
};

// Parses the arguments after "make"; an empty text on success, else what is wrong.
QString parseMake(const QStringList &args, MakeOptions *options)
{
    // Pairs each option with the field it fills; all of them take a value. An option added here is
    // parsed without further code, but needs a flag of its own if an empty value must differ from
    // a missing one.
    const std::pair<QString, QString *> valued[] = {
        {QStringLiteral("--folder"), &options->folder},
        {QStringLiteral("--customer-id"), &options->customerId},
        {QStringLiteral("--email"), &options->email},
        {QStringLiteral("--emails"), &options->emails},
        {QStringLiteral("--mobile"), &options->mobile},
        {QStringLiteral("--fuse-action"), &options->fuseAction},
        {QStringLiteral("--default-image"), &options->defaultImage},
    };
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Everything after a bare "--" is positional, which lets a photo whose name begins with
        // "--" be given.
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        // One leading dash does not make an option, so "-a.jpg" counts as a photo name.
        if (!arg.startsWith(QLatin1String("--"))) {
            positional << arg;
            continue;
        }
        QString name = arg;
        QString value;
        bool inlineValue = false;
        // Splits at the first equals sign, so the value may contain more of them: "--emails=a=b"
        // gives the name "--emails" and the value "a=b".
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        QString *target = nullptr;
        for (const auto &[option, field] : valued) {
            if (name == option) {
                target = field;
            }
        }
        // Checked before a value is looked for, so that an unknown option in last place is
        // reported as unknown and not as lacking a value.
        if (!target) {
            return QStringLiteral("unknown option %1").arg(name);
        }
        // Tests the flag and not whether value is empty; otherwise "--email=" would swallow the
        // next argument. In the separate form the next argument is taken even when it begins with
        // "--".
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return QStringLiteral("%1 needs a value").arg(name);
            }
            value = args[++i];
        }
        *target = value;
        // The flags are or-ed in, so a later, different option does not clear them. When an option
        // is repeated, the last value stands.
        options->hasEmail |= target == &options->email;
        options->hasEmails |= target == &options->emails;
        options->hasMobile |= target == &options->mobile;
    }
    if (options->folder.isEmpty()) {
        return QStringLiteral("--folder is required");
    }
    if (options->customerId.isEmpty()) {
        return QStringLiteral("--customer-id is required");
    }
    // Counted after the loop because options may stand on either side of the photo.
    if (positional.size() != 1) {
        return QStringLiteral("make takes exactly one PHOTO");
    }
    options->photo = positional.first();
    return {};
}

// Writes one package under settings made up for this run. The scratch folder is handed back
// through the reference, since the settings store goes on using a file inside it after this
// function returns; main decides when it is removed.
int make(const QStringList &args, std::unique_ptr<QTemporaryDir> &scratch)
{
    MakeOptions options;
    if (const QString problem = parseMake(args, &options); !problem.isEmpty()) {
        return usage(problem);
    }

    scratch =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quil-package-XXXXXX"));
    if (!scratch->isValid()) {
        return complain(kFailed, QStringLiteral("cannot make a temporary folder: ") +
                                     scratch->errorString());
    }
    const QString settingsPath = scratch->filePath(QStringLiteral("settings.plist"));
    // Must come before standard() is asked for and before any setObject or setBool below, so that
    // those values go to the scratch file and not to the station's settings.
    SettingsStore::resetStandardForTesting(settingsPath);
    SettingsStore &settings = SettingsStore::standard();
    // The folder is named on the command line, so it is made when missing; the writer itself
    // makes only the day's folder inside it.
    const QString folder = QFileInfo(options.folder).absoluteFilePath();
    if (!QDir().mkpath(folder)) {
        return complain(kFailed, QStringLiteral("cannot make the folder %1").arg(folder));
    }
    // Stored as an absolute path, with a relative --folder resolved against the current directory.
    // The printed package path builds on this setting.
    settings.setObject(folder, sPrefForWebUploadFolder);
    // An empty name is treated as if the option had not been given, so the setting stays
    // untouched.
    if (!options.fuseAction.isEmpty()) {
        settings.setObject(options.fuseAction, sPrefCustomFuseAction);
    }
    if (!options.defaultImage.isEmpty()) {
        // Both settings are needed together: the switch turns the replacement on and the name says
        // which image to use. The photo's own path is still passed in the input below.
        settings.setBool(true, sPrefUseDefaultImage);
        settings.setObject(options.defaultImage, sPrefDefaultEmailImageName);
    }

    // The keys are those the writer looks up. The optional email and mobile entries are inserted
    // further down only when their option was given, so a missing key means the option was absent.
    QVariantMap input{{sPrefCustomerIdKey, options.customerId},
                      {QStringLiteral("imageFilePath"), options.photo}};
    if (options.hasEmail) {
        input.insert(QStringLiteral("email"), options.email);
    }
    // The uploader sends a package only with its "emails" list, so the list is always there:
    // --emails' text, else --email's, else empty (a package for the mobile number alone).
    QVariantList emails;
    // --emails wins over --email for the list, and its text goes in as one element without being
    // split: "a@b, c@d" makes a list of one. The email key above is set from --email regardless.
    if (options.hasEmails) {
        emails << options.emails;
    } else if (options.hasEmail) {
        emails << options.email;
    }
    input.insert(QStringLiteral("emails"), emails);
    if (options.hasMobile) {
        input.insert(QStringLiteral("mobile"), options.mobile);
    }

    PackageWriter writer;
    const bool written = writer.doProcessForUploadWithPhoto(input);
    // Nothing of this run is meant to be kept, not even in the throw-away file.
    SettingsStore::resetStandardForTesting(settingsPath);
    if (!written) {
        return complain(kFailed, writer.lastError().isEmpty()
                                     ? QStringLiteral("no package was written")
                                     : writer.lastError());
    }
    // encodeName turns the path into the bytes the file system uses, so that a script can pass the
    // printed line straight to another program.
    std::printf("%s\n", QFile::encodeName(writer.lastWrittenPath()).constData());
    return kOk;
}

// Prints what is embedded as XML. A file without a readable property list gives status 1 and
// nothing on standard output.
int read(const QStringList &args)
{
    if (args.size() != 1) {
        return usage(QStringLiteral("read takes exactly one PACKAGE"));
    }
    const QVariant value = RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(args.first());
    if (!value.isValid()) {
        return complain(kFailed,
                        QStringLiteral("%1 carries no embedded property list").arg(args.first()));
    }
    QByteArray xml = PropertyList::toXml(value);
    // Ends the output with exactly one line break whether or not the XML already brought its own.
    if (!xml.endsWith('\n')) {
        xml += '\n';
    }
    std::fwrite(xml.constData(), 1, static_cast<size_t>(xml.size()), stdout);
    return kOk;
}

void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int journal(const QStringList &args)
{
    // The whole list is compared, so a flag counts only when it is the sole argument; "--raw
    // --csv" matches neither and is a usage error.
    const bool raw = args == QStringList{QStringLiteral("--raw")};
    const bool csv = args == QStringList{QStringLiteral("--csv")};
    if (!args.isEmpty() && !raw && !csv) {
        return usage(QStringLiteral("journal takes only --raw or --csv"));
    }
    if (csv) {
        // Written before the journal is read, so a journal without entries still gives a CSV with
        // its header.
        out(GuestData::csvHeader());
    }
    // Printed as it is read: a journal of any size takes the memory of one line (and the CSV
    // export a hash for each entry).
    GuestData::CsvRows rows;
    // The rows object is captured by reference and lives across the calls, so what it remembers of
    // earlier records can affect later rows. A record for which rowFor gives nothing leaves no
    // line in the CSV.
    const EntryJournal::ReadSummary summary = EntryJournal::forEachRecord(
        EntryJournal::defaultPath(),
        [raw, csv, &rows](const QVariantMap &record, const QByteArray &line) {
            if (csv) {
                if (const std::optional<QByteArray> row = rows.rowFor(record)) {
                    out(*row);
                }
                return true;
            }
            out(raw ? line : EntryJournal::describe(record).toUtf8());
            std::fputc('\n', stdout);
            return true;
        });
    // The notes come after the records and go to standard error, so they never mix with the CSV or
    // JSON output. Damaged lines alone do not change the exit status.
    if (summary.skipped > 0) {
        complain(kOk, QStringLiteral("%1 damaged line(s) of %2 left out")
                          .arg(summary.skipped)
                          .arg(EntryJournal::defaultPath()));
    }
    if (const int count = PackageQueue().failedCount(); count > 0) {
        const QString folder = PackageQueue().failedFolder();
        complain(kOk, count == 1 ? QStringLiteral("1 entry whose package cannot be made is kept "
                                                  "in %1 (quil-package failed lists it)")
                                       .arg(folder)
                                 : QStringLiteral("%1 entries whose packages cannot be made are "
                                                  "kept in %2 (quil-package failed lists them)")
                                       .arg(count)
                                       .arg(folder));
    }
    // Tested last: the records read before the error are already printed, and status 1 tells the
    // caller that the listing may be incomplete.
    if (!summary.error.isEmpty()) {
        return complain(kFailed, summary.error);
    }
    return kOk;
}

// Uses the same describe() as journal, so both listings have the same form. With nothing failed it
// prints nothing and still returns 0.
int listFailed(const QStringList &args)
{
    if (!args.isEmpty()) {
        return usage(QStringLiteral("failed takes no arguments"));
    }
    for (const QVariantMap &record : PackageQueue().failedRecords()) {
        const QByteArray line = EntryJournal::describe(record).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    return kOk;
}

// DATE of --before: a day (its start in local time) or an ISO 8601 time (local unless it carries
// an offset).
std::optional<QDateTime> parseBefore(const QString &text)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a longer text such as "2024-05-01T12:00" out of this branch, where its
    // time would be dropped; "2024-05-01" has exactly 10 characters. startOfDay() also copes with
    // zones where a clock change skips midnight.
    if (day.isValid() && text.size() == 10) {
        return day.startOfDay();
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid()) {
        return time;
    }
    return std::nullopt;
}

int forget(const QStringList &args)
{
    // Left empty, this stands for no limit, and forgetBefore then removes the guests' data
    // whatever its age.
    std::optional<QDateTime> before;
    if (args.size() == 2 && args.first() == QLatin1String("--before")) {
        before = parseBefore(args.at(1));
        // This return must stay ahead of the removal: a date that cannot be parsed leaves before
        // empty, which forgetBefore would take as an order to remove everything.
        if (!before) {
            return usage(QStringLiteral("--before takes a date (YYYY-MM-DD) or an ISO 8601 time, "
                                        "not %1")
                             .arg(args.at(1)));
        }
    } else if (!args.isEmpty()) {
        return usage(QStringLiteral("forget takes only --before DATE"));
    }
    const GuestData::Removed removed = GuestData::forgetBefore(before, PackageQueue());
    // The counts are printed even when an error follows, since part of the data may be gone by
    // then. The ending is chosen by number: 1 gives "entry", 0 or 2 give "entries".
    std::printf("%d journal record(s), %d waiting or failed entr%s and %d side file(s) removed\n",
                removed.records, removed.entries, removed.entries == 1 ? "y" : "ies",
                removed.sideFiles);
    if (!removed.error.isEmpty()) {
        return complain(kFailed, removed.error);
    }
    return kOk;
}

// Makes one pass over the waiting entries and reports the result. The size limit has to be set
// before retryAll, which reads the photo copies.
int retry(const QStringList &args)
{
    if (!args.isEmpty()) {
        return usage(QStringLiteral("retry takes no arguments"));
    }
    // The waiting copies are read under the station's own limit.
    PhotoFile::setMaxBytes(SettingFallbacks::maxPhotoFileSize(SettingsStore::standard()));
    // Lock::Wait makes the call block while another process is retrying, so this command can take
    // a while before it prints.
    const PackageQueue::Outcome outcome = PackageQueue().retryAll(PackageQueue::Lock::Wait);
    if (outcome.failed > 0) {
        std::printf("%d written, %d waiting, %d failed for good\n", outcome.written,
                    outcome.waiting, outcome.failed);
    } else {
        std::printf("%d written, %d waiting\n", outcome.written, outcome.waiting);
    }
    // Only entries that still wait give status 1. Two written, none waiting and three failed for
    // good returns 0, as another retry would not help those three.
    return outcome.waiting > 0 ? kFailed : kOk;
}

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application so that the throw-away settings file outlives the
    // store's last save when the application object goes.
    std::unique_ptr<QTemporaryDir> scratch;
    QCoreApplication app(argc, argv);
    Diagnostics::setProgramName(QStringLiteral("quil-package"));

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        return usage();
    }
    // Comes before the dispatch, so that help and version requests are answered without running a
    // command.
    if (const std::optional<int> code = CommandLine::standardOption(
            args, QStringLiteral("quil-package"), kUsage, CommandLine::HelpVerb::Yes)) {
        return *code;
    }
    const QString command = args.first();
    if (command == QLatin1String("make")) {
        // _Exit below runs no destructors, so the scratch folder would stay on disk without the
        // explicit reset. If make stopped at a usage error, the pointer is still null and the
        // reset does nothing.
        const int code = make(args.mid(1), scratch);
        // The run has written all it leaves behind; what remains is tearing down the libraries
        // (Qt's, Exiv2's) and the settings watcher, which costs more than the package's own end
        // and leaves nothing anyone sees. Only the throw-away folder still has to go.
        scratch.reset();
        // _Exit need not flush the standard streams. With standard output going to a pipe, the
        // package path printed by make could otherwise be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    if (command == QLatin1String("read")) {
        return read(args.mid(1));
    }
    if (command == QLatin1String("journal")) {
        return journal(args.mid(1));
    }
    if (command == QLatin1String("retry")) {
        return retry(args.mid(1));
    }
    if (command == QLatin1String("failed")) {
        return listFailed(args.mid(1));
    }
    if (command == QLatin1String("forget")) {
        return forget(args.mid(1));
    }
    return usage(QStringLiteral("unknown command %1").arg(command));
}
