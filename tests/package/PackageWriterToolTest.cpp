// quil-package as an operator runs it: make writes a package and prints where, read prints the
// guest data, failures say why on standard error, and the station's settings stay untouched.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "package/EntryJournal.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/JsonPlist.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "util/QuilExtras.h"

namespace {

// Runs the built quil-package as a child process and checks its exit code, its two output streams
// and what it leaves on disk. runTool gives each run a temporary folder of its own and hands back
// a ToolRun, which the tests then hold against files and records read in-process. The plain tool
// tests need only a photo and a target folder. The journal tests also play the station: submit
// writes packages and journal records under a state folder, and run starts the tool on that same
// folder. The two sides share nothing but files, so a submit must be complete before the command
// that is to see it.
struct ToolRun
{
    // Stays -1 when the tool could not be prepared or started, ran too long or crashed, so such a
    // run can't pass for one of the tool's own codes 0, 1 and 2.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList leftInTemp; // what the run left in its temporary folder
};

// Another user than the one running the tests, for the tool to run as.
struct User
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// Root may write into any folder, so where folder permissions must hold, a test run by root runs
// the tool as nobody; anyone else runs it as themselves.
std::optional<User> userBoundByPermissions()
{
    // The effective uid counts here, as it is the one file access is checked against. An empty
    // result means the tool runs as the current user.
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    // getpwnam gives null when the system has no such user. The fixed ids then still take root's
    // rights away, which is all the permission tests need.
    const passwd *nobody = ::getpwnam("nobody");
    return nobody ? User{nobody->pw_uid, nobody->pw_gid} : User{65534, 65534};
}

// extraEnvironment is set last, over what a run as another user gets.
ToolRun runTool(const QStringList &arguments, const std::optional<User> &user = std::nullopt,
                const QMap<QString, QString> &extraEnvironment = {})
{
    QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quil-package");
    // Both folders are deleted when this function returns, so whatever a test wants to know about
    // them must be in the ToolRun by then. The process is declared after them and therefore goes
    // first.
    QTemporaryDir temp;
    QTemporaryDir copy; // the build folder need not be open to the other user: a copy is
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt takes its temporary folder from TMPDIR on Unix, so the tool's temporary files land where
    // they can be listed after the run.
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    if (user) {
        const QString copied = copy.filePath(QStringLiteral("quil-package"));
        // QTemporaryDir makes folders only their owner can enter. The copy's folder is therefore
        // opened for reading and entering, and the temporary folder is given to the user, who must
        // write into it. QFile::copy keeps the permissions, so the copy can be executed.
        if (!QFile::copy(tool, copied) ||
            ::chmod(QFile::encodeName(copy.path()).constData(), 0755) != 0 ||
            ::chown(QFile::encodeName(temp.path()).constData(), user->uid, user->gid) != 0) {
            // A fatal assertion needs a function returning void, so the failure is only recorded
            // here and the caller gets a ToolRun with exit code -1.
            ADD_FAILURE() << "cannot prepare the tool for uid " << user->uid;
            return {};
        }
        tool = copied;
        // The home folders inherited from root would be closed to the other user. With all of them
        // in the temporary folder, anything the tool puts there also shows up in leftInTemp.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            environment.insert(QLatin1String(name), temp.path());
        }
        const User who = *user;
        // This runs in the child between fork and exec, so it may only make plain system calls,
        // and it ends with _exit, which runs none of the parent's exit handlers.
        process.setChildProcessModifier([who] {
            // The order matters: groups first, then the group id, the user id last, because after
            // setuid the process no longer has the right to change the other two. If a step fails
            // the child ends with 127, and the tool is never run with root's rights.
            if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) {
                ::_exit(127);
            }
        });
    }
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    ToolRun run;
    // Reached after 60 seconds, or at once when the tool could not be started. The second wait
    // collects the killed child before the QProcess is destroyed; the caller sees -1 and empty
    // output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.leftInTemp =
        QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return run;
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder and photo
// and may damage them freely.
class PackageWriterToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // Without this check a tool that was not built would show up as a row of puzzling -1 exit
        // codes.
        ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/quil-package")))
            << "quil-package is built next to the tests";
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("photo.jpg")),
                                               PackageFixtures::jpegWithOrientation(900, 600, 8));
        ASSERT_FALSE(fPhoto.isEmpty());
        // Only the path is set; the folder is not made here. A make that succeeds with this path
        // has created the folder itself.
        fFolder = fDir.filePath(QStringLiteral("ForWeb"));
    }

    QTemporaryDir fDir;
    QString fPhoto;
    QString fFolder;
};

TEST_F(PackageWriterToolTest, MakeWritesTheUprightPackageAndReadPrintsItsGuestData)
{
    // The tool inherits this process's environment here, so both would arrive at the same settings
    // path. The file must be absent beforehand, or its absence at the end of the test would prove
    // nothing.
    const QString settingsFile = AppPaths::settingsFilePath();
    ASSERT_FALSE(QFileInfo::exists(settingsFile));

    const ToolRun made =
        runTool({QStringLiteral("make"), QStringLiteral("--folder"), fFolder,
                 QStringLiteral("--customer-id"), QStringLiteral("C17"), QStringLiteral("--email"),
                 QStringLiteral("zoë@example.com"), QStringLiteral("--emails"),
                 QStringLiteral("a@b.ch, c@d.ch"), QStringLiteral("--mobile"),
                 QStringLiteral("079 123 45 67"), QStringLiteral("--fuse-action"),
                 QStringLiteral("PrintTwice"), fPhoto});
    // Fatal, because after a failed run the output holds no package path and the checks below
    // would only add noise.
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(made.leftInTemp, QStringList()); // its throw-away settings are gone
    // The path is printed in the local encoding with a line end, hence the conversion and the
    // trimming.
    const QString package = QString::fromLocal8Bit(made.out).trimmed();
    EXPECT_TRUE(package.startsWith(fFolder + QLatin1Char('/')));
    EXPECT_TRUE(package.endsWith(QStringLiteral(".jpg")));
    EXPECT_TRUE(QFileInfo(package).fileName().startsWith(QStringLiteral("C17_")));
    const QImage image(package);
    // The longer side is brought down to 640, and the shorter follows: 600 x 640 / 900 = 426.67,
    // rounded to 427. A picture left as stored would come out as 427 x 640.
    EXPECT_EQ(image.size(), QSize(640, 427)); // shown 900 x 600, stored turned by tag 8
    EXPECT_TRUE(PackageFixtures::looksUpright(image));

    // Each option ends up under the key that the guest data uses for it. The value of --emails is
    // kept as one list element, comma included; it is not split into two addresses.
    const QVariantMap expected{
        {QStringLiteral("KV_norvaleInfo"),
         QVariantMap{{QStringLiteral("prefCustomerIdKey"), QStringLiteral("C17")},
                     {QStringLiteral("email"), QStringLiteral("zoë@example.com")},
                     {QStringLiteral("emails"), QVariantList{QStringLiteral("a@b.ch, c@d.ch")}},
                     {QStringLiteral("mobile"), QStringLiteral("079 123 45 67")},
                     {QStringLiteral("prefCustomFuseAction"), QStringLiteral("PrintTwice")}}}};
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package), QVariant(expected));
    // The whole comment is the XML document, for any EXIF reader.
    EXPECT_EQ(PackageFixtures::exiftoolUserComment(package), PropertyList::toXml(expected));

    // The same package is now read through the tool. Its output is parsed before it is compared,
    // so this check concerns the data and not the layout of the XML.
    const ToolRun read = runTool({QStringLiteral("read"), package});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.startsWith("<?xml"));
    EXPECT_EQ(PropertyList::fromXml(read.out), QVariant(expected));

    // The run's settings were its own: the station's settings file was never written.
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
}

TEST_F(PackageWriterToolTest, DefaultImageTakesThePlaceOfThePhoto)
{
    // The size differs from the photo's, so the size of the package alone tells which picture went
    // in.
    const QString defaultImage =
        PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("default.png")),
                                      PackageFixtures::pngWithOrientation(120, 80, std::nullopt));
    const ToolRun made = runTool({QStringLiteral("make"), QStringLiteral("--folder"), fFolder,
                                  QStringLiteral("--customer-id"), QStringLiteral("D1"),
                                  QStringLiteral("--default-image"), defaultImage, fPhoto});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    // 120 x 80 lies below the 640 limit and is kept; a small picture is not enlarged. The photo
    // would have given 640 x 427.
    EXPECT_EQ(QImage(QString::fromLocal8Bit(made.out).trimmed()).size(), QSize(120, 80));
}

// An operator must learn why no package was written: a folder the station may not write into is
// reported with the error of the call that failed, not with what followed from it.
TEST_F(PackageWriterToolTest, ReadOnlyFolderIsReportedWithTheRealCause)
{
    const std::optional<User> user = userBoundByPermissions();
    struct Case
    {
        const char *name;
        bool readOnlyDayFolder; // else the for-web-upload folder is read-only
    };
    const Case cases[] = {
        {"a read-only for-web-upload folder", false},
        {"a day's folder of another user", true},
    };
    // The photo must be readable by the other user.
    ASSERT_TRUE(QFile::setPermissions(fDir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
    // Counts only the cases that run. Each gets a folder of its own, so the day folders made for
    // one can't influence another.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyDayFolder && !user) {
            continue; // the station makes a day folder of its own user writable again
        }
        const QString folder = fDir.filePath(QStringLiteral("ForWeb%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.readOnlyDayFolder) {
            // The days of now and of a little later, should the run cross 03:00.
            for (const qint16 hoursBack : {3, 2}) {
                // The second name is the one the station would compute an hour later. At 02:30,
                // three hours back is 23:30 of the day before and two hours back is 00:30 of
                // today, which is the day folder in use from 03:00 on.
                ASSERT_TRUE(
                    QDir(folder).mkpath(QuilExtras::computeCurrentDaysFolderString2(hoursBack, 0)));
            }
        } else {
            // The folder can be listed and entered but takes no new entries. The rights for others
            // are set as well, since the tool may run as nobody.
            ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));
        }
        const ToolRun run = runTool({QStringLiteral("make"), QStringLiteral("--folder"), folder,
                                     QStringLiteral("--customer-id"), QStringLiteral("R1"), fPhoto},
                                    user);
        // Given back before the fatal assertion below can leave the test, because an owner other
        // than root could not delete the contents of a read-only folder during cleanup.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        // The tool's own complaint, the one line an operator reads.
        const qsizetype at = run.err.lastIndexOf("quil-package: ");
        ASSERT_GE(at, 0) << run.err.toStdString();
        const QByteArray complaint = run.err.mid(at);
        EXPECT_TRUE(complaint.contains("Permission denied")) << complaint.toStdString();
        // This is the error a later step would give, such as opening a file in a day folder that
        // could not be made. Seeing it would mean that the first cause had been overwritten.
        EXPECT_FALSE(complaint.contains("No such file or directory")) << complaint.toStdString();
        // Hidden and system entries are included so that a half-written temporary file is found
        // too. Folders don't count, as the test makes some itself.
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        // The message after << is evaluated only when the check fails, so next() is called only
        // when there is a file to name.
        EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
    }
}

TEST_F(PackageWriterToolTest, FailuresSayWhyAndExitNonZero)
{
    const QString notAPackage =
        PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("plain.jpg")),
                                      PackageFixtures::jpegWithOrientation(32, 32, std::nullopt));
    // The first 300 bytes still begin like a JPEG, so the file is taken for an image and the fault
    // comes up only while it is being decoded.
    const QString broken = PackageFixtures::writeFixture(
        fDir.filePath(QStringLiteral("broken.jpg")),
        PackageFixtures::jpegWithOrientation(64, 64, std::nullopt).left(300));
    struct Case
    {
        const char *name;
        QStringList arguments;
        // 1 stands for a well-formed command that could not be carried out, 2 for a command line
        // that is itself wrong.
        int exitCode;
        const char *says;
    };
    // The identifier begins the package's file name, so "../C1" would lead out of the day's folder
    // if it were accepted. The case with --colour also lacks the folder and the customer
    // identifier, which fixes that the unknown option is what gets reported.
    const Case cases[] = {
        {"a missing photo",
         {"make", "--folder", fFolder, "--customer-id", "C1", fDir.filePath("none.jpg")},
         1,
         "does not exist"},
        {"a truncated photo",
         {"make", "--folder", fFolder, "--customer-id", "C1", broken},
         1,
         "Premature end"},
        {"a customer identifier with a separator",
         {"make", "--folder", fFolder, "--customer-id", "../C1", fPhoto},
         1,
         "path separator"},
        {"no customer identifier", {"make", "--folder", fFolder, fPhoto}, 2, "--customer-id"},
        {"no folder", {"make", "--customer-id", "C1", fPhoto}, 2, "--folder"},
        {"an unknown option", {"make", "--colour", "red", fPhoto}, 2, "unknown option"},
        {"read of a JPEG without guest data", {"read", notAPackage}, 1, "no embedded"},
        {"read of a missing file", {"read", fDir.filePath("none.jpg")}, 1, "no embedded"},
        {"an unknown command", {"print"}, 2, "unknown command"},
        {"journal with an unknown option", {"journal", "--colour"}, 2, "only --raw"},
        {"retry with an argument", {"retry", "now"}, 2, "no arguments"},
        {"failed with an argument", {"failed", "--all"}, 2, "no arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // Standard output carries only results, so a script that reads the package path from it
        // never picks up an error text instead.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.leftInTemp, QStringList());
    }
    // Nothing was left in the folder by the failed makes.
    QStringList left;
    // Packages lie in day folders below the target folder. An empty day folder may remain after a
    // failed make, but nothing may lie in it. If no folder was made at all, the list is empty as
    // well.
    for (const QString &day : QDir(fFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        left += QDir(fFolder + QLatin1Char('/') + day)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    EXPECT_EQ(left, QStringList());
}

// The station's entry journal and its waiting packages, as an operator handles them from a
// terminal: quil-package journal lists the entries, retry writes what waits once the folder is
// back. The station's side is played in-process, with its state folder where the tool finds it.
class JournalToolTest : public PackageWriterToolTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because submit uses the photo written there.
        PackageWriterToolTest::SetUp();
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        fStateHome = fDir.filePath(QStringLiteral("state"));
        // The tool is told only the state home and has to add this subfolder itself. If the two
        // names differed, it would find an empty journal instead of the station's.
        fState = fStateHome + QStringLiteral("/quil-rizudezivi");
        // The folder lies on a share reached through a link: with the share away it cannot be
        // made again, not even by root.
        fDisk = fDir.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(fDisk + QStringLiteral("/ForWeb")));
        // Renaming the disk folder leaves this link pointing nowhere, and creating a folder
        // through such a link fails for any user. Renaming it back restores the share with its
        // contents.
        ASSERT_TRUE(QFile::link(fDisk, fDir.filePath(QStringLiteral("share"))));
        fUploadFolder = fDir.filePath(QStringLiteral("share/ForWeb"));
        // Set only in this process's settings; run passes the tool neither this folder nor the
        // path of the settings file.
        SettingsStore::standard().setObject(fUploadFolder, sPrefForWebUploadFolder);
    }
    // Tests that follow in the same process must not go on using a settings file in a folder that
    // is about to be deleted.
    void TearDown() override { SettingsStore::resetStandardForTesting(); }

    PackageQueue queue() const
    {
        // Built anew on each call, so a count taken after a run of the tool does not come from an
        // object made before it.
        return PackageQueue(fState + QStringLiteral("/waiting"),
                            fState + QStringLiteral("/entries.jsonl"));
    }
    // A guest's submit at the station; the package's path, or empty when it waits.
    QString submit(const QString &customerId, const QString &address)
    {
        const QVariantMap input{{sPrefCustomerIdKey, customerId},
                                {QStringLiteral("imageFilePath"), fPhoto},
                                {QStringLiteral("emails"), QVariantList{address}}};
        PackageWriter writer;
        const bool written = writer.doProcessForUploadWithPhoto(input);
        // Called for success and failure alike, and only after the writer has finished, because
        // its outcome is what gets recorded. A failed submit ends up waiting or set aside as
        // failed, depending on the cause.
        queue().recordSubmit(input, writer, written);
        return written ? writer.lastWrittenPath() : QString();
    }
    ToolRun run(const QStringList &arguments, const std::optional<User> &user = std::nullopt)
    {
        // Passed as extra environment because that is applied last. For another user runTool
        // points XDG_STATE_HOME at the temporary folder, and this value has to win over it.
        return runTool(arguments, user, {{QStringLiteral("XDG_STATE_HOME"), fStateHome}});
    }
    static QStringList linesOf(const QByteArray &out)
    {
        // The output ends with a line end, which would otherwise count as an additional empty
        // line.
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString fStateHome;
    QString fState;
    QString fDisk;
    QString fUploadFolder;
};

TEST_F(JournalToolTest, JournalListsTheEntriesAndRetryWritesTheWaitingPackageOnceTheFolderIsBack)
{
    const QString first = submit(QStringLiteral("46"), QStringLiteral("first@example.com"));
    ASSERT_FALSE(first.isEmpty());
    const QString away = fDir.filePath(QStringLiteral("disk.away"));
    ASSERT_TRUE(QDir().rename(fDisk, away));
    ASSERT_TRUE(submit(QStringLiteral("47"), QStringLiteral("second@example.com")).isEmpty());
    // A power cut tore the last line.
    QFile journal(fState + QStringLiteral("/entries.jsonl"));
    ASSERT_TRUE(journal.open(QIODevice::Append));
    // Half a JSON object without a line end. Reading must skip it and count it as damaged, and
    // records added later must still be readable.
    journal.write("{\"customerId\":\"48\",\"ev");
    journal.close();

    const ToolRun listed = run({QStringLiteral("journal")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = linesOf(listed.out);
    // Two submits give two lines; the torn record is not listed and is reported on standard error
    // below.
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  written  46  first@example.com  ") + first))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("  waiting  47  second@example.com  ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(
        QStringLiteral("the for-web-upload folder %1 is not there").arg(fUploadFolder)))
        << lines[1].toStdString();
    EXPECT_TRUE(listed.err.contains("1 damaged line(s)")) << listed.err.toStdString();

    const ToolRun raw = run({QStringLiteral("journal"), QStringLiteral("--raw")});
    ASSERT_EQ(raw.exitCode, 0) << raw.err.toStdString();
    const QList<QVariantMap> stored = EntryJournal::read(journal.fileName()).records;
    const QStringList rawLines = linesOf(raw.out);
    // Fatal because the loop uses the same index for both lists. The records are compared as
    // parsed data, so the order of the keys in the text is of no account.
    ASSERT_EQ(rawLines.size(), stored.size());
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        QString error;
        EXPECT_EQ(JsonPlist::dictionaryFromJson(rawLines[i].toUtf8(), &error), stored[i])
            << error.toStdString();
    }

    const ToolRun still = run({QStringLiteral("retry")});
    // The exit code is 1 as long as something still waits, so a script can tell that another retry
    // is needed.
    EXPECT_EQ(still.exitCode, 1);
    EXPECT_EQ(still.out, "0 written, 1 waiting\n");

    ASSERT_TRUE(QDir().rename(away, fDisk));
    const ToolRun done = run({QStringLiteral("retry")});
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(done.out, "1 written, 0 waiting\n");
    EXPECT_EQ(queue().waitingCount(), 0);
    // The torn line had no line end. A record appended directly to it would be unreadable too, so
    // finding the retried one here shows that it started on a line of its own.
    const QVariantMap last = EntryJournal::read(journal.fileName()).records.last();
    EXPECT_EQ(last.value(EntryJournal::kEvent), QVariant(EntryJournal::kRetried));
    const QString package = last.value(EntryJournal::kPackage).toString();
    // The late package lies in the same day folder as the first one, under its own customer
    // identifier.
    EXPECT_TRUE(package.startsWith(QFileInfo(first).path() + QStringLiteral("/47_")))
        << package.toStdString();
    EXPECT_EQ(RENVIX_XMLinEXIF::propertyListObjectForJpegAtPath(package)
                  .toMap()
                  .value(KVNorvaleInfo)
                  .toMap()
                  .value(QStringLiteral("emails")),
              QVariant(QVariantList{QStringLiteral("second@example.com")}));
    // The retry adds a line of its own to the journal, and that line names the package just
    // written.
    EXPECT_TRUE(linesOf(run({QStringLiteral("journal")}).out)
                    .last()
                    .contains(QStringLiteral("  retried  47  second@example.com  ") + package));
}

// A photo that can never make a package is set aside, at the submit or at the retry that finds
// it out: quil-package failed lists it with the reason and the guest's data, journal counts it,
// and retry leaves it alone.
TEST_F(JournalToolTest, AnEntryWhosePhotoIsRefusedIsListedByFailedAndNeverRetried)
{
    const QByteArray photo = TestSupport::readFile(fPhoto);
    ASSERT_TRUE(TestSupport::writeFile(fPhoto, photo.left(photo.size() / 2)));
    // The share is there, so the photo itself is the cause of the failure, and this entry is set
    // aside without ever waiting.
    ASSERT_TRUE(submit(QStringLiteral("46"), QStringLiteral("first@example.com")).isEmpty());
    // The second one waits for the share, then turns out to be refused.
    const QString away = fDir.filePath(QStringLiteral("disk.away"));
    ASSERT_TRUE(QDir().rename(fDisk, away));
    ASSERT_TRUE(submit(QStringLiteral("47"), QStringLiteral("second@example.com")).isEmpty());
    ASSERT_TRUE(QDir().rename(away, fDisk));
    const ToolRun retried = run({QStringLiteral("retry")});
    // A photo refused for good does not make the retry fail: nothing waits any more, so the code
    // is 0. Entry 46 was set aside earlier and is not part of the count.
    EXPECT_EQ(retried.exitCode, 0) << retried.err.toStdString();
    EXPECT_EQ(retried.out, "0 written, 0 waiting, 1 failed for good\n");

    const ToolRun listed = run({QStringLiteral("failed")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = linesOf(listed.out);
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    for (const auto &[line, guest] :
         {std::pair{lines[0], QStringLiteral("46  first@example.com")},
          std::pair{lines[1], QStringLiteral("47  second@example.com")}}) {
        EXPECT_TRUE(line.contains(QStringLiteral("  failed  ") + guest)) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Premature end"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("(failed/"))) << line.toStdString();
    }

    const ToolRun journal = run({QStringLiteral("journal")});
    ASSERT_EQ(journal.exitCode, 0) << journal.err.toStdString();
    EXPECT_TRUE(journal.err.contains("2 entries whose packages cannot be made are kept in " +
                                     QFile::encodeName(fState) + "/failed"))
        << journal.err.toStdString();
    const QStringList journalled = linesOf(journal.out);
    // Two entries give three lines, as the journal records events: 46 failed at once, while 47
    // first waited and then failed at the retry.
    ASSERT_EQ(journalled.size(), 3) << journal.out.toStdString();
    EXPECT_TRUE(journalled[0].contains(QStringLiteral("  failed  46  ")))
        << journalled[0].toStdString();
    EXPECT_TRUE(journalled[1].contains(QStringLiteral("  waiting  47  ")))
        << journalled[1].toStdString();
    EXPECT_TRUE(journalled[2].contains(QStringLiteral("  failed  47  ")))
        << journalled[2].toStdString();

    const ToolRun again = run({QStringLiteral("retry")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, "0 written, 0 waiting\n");
    // Still three lines, so the second retry did not touch the entries set aside and recorded
    // nothing about them.
    EXPECT_EQ(linesOf(run({QStringLiteral("journal")}).out).size(), 3);
}

// A for-web-upload folder the station's user may not write into keeps the package waiting; once
// the folder is writable again, retry writes it. Root writes anywhere, so root runs the tool as
// nobody; anyone else as themselves.
TEST_F(JournalToolTest, RetryOfAReadOnlyFolderWaitsUntilTheFolderIsWritable)
{
    const std::optional<User> user = userBoundByPermissions();
    const QString forWeb = fDisk + QStringLiteral("/ForWeb");
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The package waits from the start: the share is away at the submit.
    const QString away = fDir.filePath(QStringLiteral("disk.away"));
    // The submit runs in this process, possibly as root, and read-only permissions would not stop
    // root from writing. With the share away it has to wait whoever runs the test.
    ASSERT_TRUE(QDir().rename(fDisk, away));
    ASSERT_TRUE(submit(QStringLiteral("47"), QStringLiteral("guest@example.com")).isEmpty());
    ASSERT_TRUE(QDir().rename(away, fDisk));
    ASSERT_TRUE(QFile::setPermissions(forWeb, readOnly));
    if (user) {
        // The station's state belongs to the user the tool runs as; the rest is open to read.
        QDirIterator it(fStateHome, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The iterator returns only what lies below the folder, so the state home itself is put in
        // by hand. The list is complete before the first owner is changed.
        QStringList owned{fStateHome};
        while (it.hasNext()) {
            owned << it.next();
        }
        for (const QString &path : owned) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), user->uid, user->gid), 0);
        }
        // QTemporaryDir lets only its owner in, so without this the other user could not reach the
        // state or the upload folder below it.
        ASSERT_TRUE(QFile::setPermissions(fDir.path(), readOnly | QFile::WriteOwner));
    }

    const ToolRun refused = run({QStringLiteral("retry")}, user);
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_EQ(refused.out, "0 written, 1 waiting\n");
    // A failed retry is recorded as well, with its reason, and it is the newest record at this
    // point.
    const QVariantMap failed =
        EntryJournal::read(fState + QStringLiteral("/entries.jsonl")).records.last();
    EXPECT_EQ(failed.value(EntryJournal::kEvent), QVariant(EntryJournal::kRetryFailed));
    EXPECT_TRUE(
        failed.value(EntryJournal::kError).toString().contains(QStringLiteral("Permission denied")))
        << failed.value(EntryJournal::kError).toString().toStdString();

    // Write permission goes to owner, group and others, since the tool may run as the folder's
    // owner or as nobody.
    ASSERT_TRUE(QFile::setPermissions(forWeb, readOnly | QFile::WriteOwner | QFile::WriteGroup |
                                                  QFile::WriteOther));
    const ToolRun done = run({QStringLiteral("retry")}, user);
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(done.out, "1 written, 0 waiting\n");
    QDirIterator packages(forWeb, {QStringLiteral("47_*.jpg")}, QDir::Files,
                          QDirIterator::Subdirectories);
    EXPECT_TRUE(packages.hasNext());
    QFile::setPermissions(fDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// The organiser's export and the operator's forgetting, as run from a shell: the CSV of the
// entries, and the guests' data taken out before a date or all of it, the packages left alone.
TEST_F(JournalToolTest, JournalExportsCsvAndForgetRemovesTheGuestDataBeforeADate)
{
    // A real submit, made only to have a package on disk whose survival is checked at the end. Its
    // journal record carries the present time and is removed below, so that only the two records
    // with fixed times remain.
    const QString package = submit(QStringLiteral("46"), QStringLiteral("first@example.com"));
    ASSERT_FALSE(package.isEmpty());
    const QString journal = fState + QStringLiteral("/entries.jsonl");
    ASSERT_TRUE(QFile::remove(journal));
    const auto appendAt = [&](const char *time, const QString &customerId, const QString &mobile) {
        ASSERT_TRUE(EntryJournal::append(
            {{EntryJournal::kTime, QString::fromLatin1(time)},
             {EntryJournal::kEvent, EntryJournal::kWritten},
             {EntryJournal::kCustomerId, customerId},
             {EntryJournal::kGuest,
              QVariantMap{{QStringLiteral("emails"),
                           QVariantList{customerId + QStringLiteral("@example.com")}},
                          {QStringLiteral("mobile"), mobile},
                          {QStringLiteral("optin"), QStringLiteral("no")}}}},
            journal));
    };
    appendAt("2024-02-20T10:00:00.000+01:00", QStringLiteral("46"), QStringLiteral("5551234567"));
    appendAt("2024-03-05T10:00:00.000+01:00", QStringLiteral("47"), QStringLiteral("+4179"));

    const ToolRun csv = run({QStringLiteral("journal"), QStringLiteral("--csv")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    // Lines end with CR and LF. The number that starts with a plus sign gets an apostrophe in
    // front, which keeps a spreadsheet from reading it as a formula; the one made of digits only
    // stays as it is.
    EXPECT_EQ(csv.out,
              QByteArray("time,customer id,e-mail addresses,mobile,opt-in\r\n"
                         "2024-02-20T10:00:00.000+01:00,46,46@example.com,5551234567,no\r\n"
                         "2024-03-05T10:00:00.000+01:00,47,47@example.com,'+4179,no\r\n"));

    for (const QStringList &bad :
         {QStringList{QStringLiteral("--before")},
          QStringList{QStringLiteral("--before"), QStringLiteral("yesterday")},
          QStringList{QStringLiteral("--all")},
          QStringList{QStringLiteral("journal"), QStringLiteral("--csv"),
                      QStringLiteral("--raw")}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        // The entries that don't name a command are arguments for forget, which is put in front of
        // them here.
        const bool isJournal = bad.first() == QLatin1String("journal");
        const ToolRun refused = run(isJournal ? bad : QStringList{QStringLiteral("forget")} + bad);
        EXPECT_EQ(refused.exitCode, 2);
        // forget without arguments removes everything, so a mistyped option or date has to be
        // refused before any record is touched.
        EXPECT_EQ(EntryJournal::read(journal).records.size(), 2) << "nothing is removed";
    }

    const ToolRun before =
        run({QStringLiteral("forget"), QStringLiteral("--before"), QStringLiteral("2024-03-01")});
    ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
    // The cutoff of 1 March lies between the two records: the one of 20 February goes, the one of
    // 5 March stays.
    EXPECT_EQ(before.out, "1 journal record(s), 0 waiting or failed entries and 0 side file(s) "
                          "removed\n");
    QList<QVariantMap> left = EntryJournal::read(journal).records;
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().value(EntryJournal::kCustomerId), QVariant("47"));

    // A time with its offset: 10:00 at +01:00 is 09:00 UTC, not yet before 09:00:00Z.
    const ToolRun notYet = run({QStringLiteral("forget"), QStringLiteral("--before"),
                                QStringLiteral("2024-03-05T09:00:00Z")});
    ASSERT_EQ(notYet.exitCode, 0) << notYet.err.toStdString();
    // The cutoff is exclusive: a record made at exactly the given moment is kept.
    EXPECT_EQ(EntryJournal::read(journal).records.size(), 1);

    const ToolRun all = run({QStringLiteral("forget")});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.out.startsWith("1 journal record(s)")) << all.out.toStdString();
    EXPECT_EQ(EntryJournal::read(journal).records.size(), 0);
    EXPECT_TRUE(QFileInfo::exists(package)) << "the packages are the uploader's";
}
