// The guests' data has an end: what the station keeps of the guests besides the packages (the
// journal, the waiting and failed entries with their photos' copies, the side files of the last
// embedding) goes once it is older than its days, or at once when the operator says so; the
// packages in the for-web-upload folder are the uploader's and stay. And the organiser's export of
// the entries opens in a spreadsheet as the cells they are, never as formulas.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "logging/AppPaths.h"
#include "logging/PropertyListFile.h"
#include "package/EntryJournal.h"
#include "package/GuestData.h"
#include "package/PackageQueue.h"
#include "package/PackageWriter.h"
#include "package/RENVIX_XMLinEXIF.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

namespace {

// Checks how guest data is forgotten by age or all at once, how entries are exported as CSV, and
// which picture types the desktop entry claims. The fixture gives each test its own settings,
// upload folder, photo and PackageQueue inside a temporary folder. Its helpers then backdate
// things in the way each kind is dated: journal records by their time field, queue entries by
// "keptAt", loose files by modification time. The tests run GuestData::forgetBefore on that state
// and compare both the counts it returns and what is left on disk. The CSV and desktop entry tests
// need none of this.
void setAge(const QString &path, int days)
{
    QFile file(path);
    // setFileTime() works only on an open file, and ReadWrite opens it without truncating the
    // content. A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-days),
                                 QFileDevice::FileModificationTime));
}

QString timeText(const QDateTime &time)
{
    // A plain local time prints without its offset in ISO format. Converting to a fixed offset
    // first gives text such as 2024-03-05T14:05:09.000+01:00, which names one instant.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Holds one station's state for a test: settings, upload folder, captured photo, and a queue with
// its journal.
class GuestDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // Must come before the preference is set below, so that the upload folder is written to
        // this temporary settings file.
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
        fUploadFolder = fDir.filePath(QStringLiteral("ForWeb"));
        ASSERT_TRUE(QDir().mkpath(fUploadFolder));
        SettingsStore::standard().setObject(fUploadFolder, sPrefForWebUploadFolder);
        fPhoto = PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("capture/IMG_1.jpg")),
                                               PackageFixtures::jpegWithOrientation(640, 480, 1));
        ASSERT_FALSE(fPhoto.isEmpty());
        // The side file paths do not depend on fDir, so they are shared between tests. Files left
        // by an earlier one would be counted as removals here.
        for (const QString &side : RENVIX_XMLinEXIF::sideFilePaths())
            QFile::remove(side);
    }
    // Runs while fDir still exists; the settings file lies in that folder, which goes away with
    // the fixture.
    void TearDown() override { SettingsStore::resetStandardForTesting(); }

    QVariantMap input(const QString &customerId) const
    {
        return {
            {sPrefCustomerIdKey, customerId},
            {QStringLiteral("imageFilePath"), fPhoto},
            {QStringLiteral("emails"), QVariantList{customerId + QStringLiteral("@example.com")}}};
    }
    // Appends a record with a time of the caller's choosing, so the journal can hold entries of
    // any age.
    void appendAt(const QString &customerId, const QDateTime &time)
    {
        ASSERT_TRUE(EntryJournal::append({{EntryJournal::kTime, timeText(time)},
                                          {EntryJournal::kEvent, EntryJournal::kWritten},
                                          {EntryJournal::kCustomerId, customerId},
                                          {EntryJournal::kGuest, input(customerId)}},
                                         fQueue.journal()));
    }
    // A waiting entry kept days ago; its name.
    QString keepAged(const QString &customerId, int days)
    {
        const PackagePlan plan{customerId,
                               {},
                               fPhoto,
                               fUploadFolder +
                                   QStringLiteral("/2024-03-05/%1_140509.jpg").arg(customerId)};
        const std::optional<QString> name = fQueue.keep(plan, input(customerId));
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. On failure the name comes back empty.
        EXPECT_TRUE(name);
        // With 0 days the entry stays exactly as the queue wrote it.
        if (name && days > 0)
            ageEntry(fQueue.folder(), *name, days);
        return name.value_or(QString());
    }
    // Backdates an entry by rewriting "keptAt" in its property list. The rewrite leaves the file
    // itself with today's modification time, so an entry that is later forgotten was judged by the
    // field and not by the file.
    static void ageEntry(const QString &folder, const QString &name, int days)
    {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".plist");
        QVariantMap entry = PropertyList::readFile(path).toMap();
        // An unreadable or missing file reads as an empty map; stopping here avoids writing an
        // entry that holds nothing but a date.
        ASSERT_FALSE(entry.isEmpty());
        entry.insert(QStringLiteral("keptAt"), QDateTime::currentDateTimeUtc().addDays(-days));
        QString error;
        ASSERT_TRUE(PropertyListFile::write(entry, path, &error)) << error.toStdString();
    }
    // Leaves hidden files out, so temporaries with a leading dot have to be checked by path. A
    // folder that does not exist gives an empty list.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    // Customer ids of the readable records in file order; a torn line does not show up here, only
    // in the journal's skipped count.
    QStringList journalCustomers() const
    {
        QStringList ids;
        for (const QVariantMap &record : EntryJournal::read(fQueue.journal()).records)
            ids << record.value(EntryJournal::kCustomerId).toString();
        return ids;
    }

    // Must stay declared before fQueue: members are initialised in this order, and the queue's
    // paths are built from fDir.
    QTemporaryDir fDir;
    QString fUploadFolder;
    QString fPhoto;
    PackageQueue fQueue{fDir.filePath(QStringLiteral("state/waiting")),
                        fDir.filePath(QStringLiteral("state/entries.jsonl"))};
};

// Sets up one old and one recent item of nearly each kind, forgets with a limit of 30 days, then
// forgets the rest without a limit.
TEST_F(GuestDataTest, WhatIsOlderThanItsDaysGoesAndTheRestAndThePackagesStay)
{
    // A package of a guest long gone, which is the uploader's to keep.
    PackageWriter writer;
    ASSERT_TRUE(writer.doProcessForUploadWithPhoto(input(QStringLiteral("40"))));
    const QString package = writer.lastWrittenPath();
    // Old enough to be removed if age alone decided, so its survival shows that packages are
    // exempt.
    setAge(package, 40);
    // An entry whose photo can never make a package, set aside 40 days ago.
    const QString truncated =
        PackageFixtures::writeFixture(fDir.filePath(QStringLiteral("capture/cut.jpg")),
                                      PackageFixtures::jpegWithOrientation(640, 480, 1).left(2000));
    PackageWriter refusing;
    QVariantMap cut = input(QStringLiteral("41"));
    cut.insert(QStringLiteral("imageFilePath"), truncated);
    // The refusal comes first because recordSubmit() takes the writer that refused; the entry then
    // lands in the failed folder instead of waiting.
    ASSERT_FALSE(refusing.doProcessForUploadWithPhoto(cut));
    ASSERT_TRUE(fQueue.recordSubmit(cut, refusing, false));
    ASSERT_EQ(fQueue.failedCount(), 1);
    // An entry's files share one name and differ in extension, so the part before the first dot
    // names the entry whichever file is listed first.
    const QString failedName =
        filesIn(fQueue.failedFolder()).first().section(QLatin1Char('.'), 0, 0);
    ageEntry(fQueue.failedFolder(), failedName, 40);
    // Waiting entries of 40 days and of today, and a copy that no entry names any more.
    const QString oldWaiting = keepAged(QStringLiteral("42"), 40);
    const QString newWaiting = keepAged(QStringLiteral("43"), 0);
    // With no property list to carry "keptAt", only the file's modification time can tell its age.
    const QString orphan = fQueue.folder() + QStringLiteral("/20240101-000000000-1.jpg");
    ASSERT_TRUE(QFile::copy(fPhoto, orphan));
    setAge(orphan, 40);
    // The journal as the days made it: 40 days, a line a power cut tore, 29 days, today.
    ASSERT_TRUE(QFile::remove(fQueue.journal()));
    // One instant serves both the records' ages and the limit, so time spent in the test can't
    // shift a record across it.
    const QDateTime now = QDateTime::currentDateTime();
    appendAt(QStringLiteral("40"), now.addDays(-40));
    {
        // The inner scope closes the file, which flushes the torn text before the next record is
        // appended. The text has no line end, as after a power cut.
        QFile journal(fQueue.journal());
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write("{\"customerId\":\"41\",\"guest\":{\"emails\":[\"41@exa");
    }
    // One day inside the 30 day limit, so it must stay.
    appendAt(QStringLiteral("44"), now.addDays(-29));
    appendAt(QStringLiteral("45"), now);
    // The side files of the last embedding: one left from 40 days ago.
    ASSERT_TRUE(RENVIX_XMLinEXIF::commentTextForPropertyListObject(input(QStringLiteral("45"))));
    const QStringList sides = RENVIX_XMLinEXIF::sideFilePaths();
    ASSERT_EQ(sides.size(), 3);
    for (const QString &side : sides)
        ASSERT_TRUE(QFileInfo::exists(side)) << side.toStdString();
    setAge(sides.first(), 40);

    // The limit falls between the items of 40 days and those of 29 days or less.
    const GuestData::Removed removed =
        GuestData::forgetBefore(GuestData::retentionStart(30, now), fQueue);
    EXPECT_EQ(removed.error, QString());
    EXPECT_EQ(removed.records, 2); // the old record and the torn line
    // The orphaned photo copy is removed as well, but is not counted as an entry.
    EXPECT_EQ(removed.entries, 2); // the old waiting and the failed entry
    EXPECT_EQ(removed.sideFiles, 1);

    const EntryJournal::Contents journal = EntryJournal::read(fQueue.journal());
    // The torn line carries no time to judge it by, yet the rewrite drops it, so nothing is left
    // to skip.
    EXPECT_EQ(journal.skipped, 0);
    EXPECT_EQ(journalCustomers(), (QStringList{QStringLiteral("44"), QStringLiteral("45")}));
    struct stat mode
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fQueue.journal()).constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u) << "the rewritten journal stays the station's user's";
    const QStringList waiting = filesIn(fQueue.folder());
    // The new entry's property list and photo copy; the old pair and the orphan are gone.
    EXPECT_EQ(waiting.size(), 2) << waiting.join(' ').toStdString();
    EXPECT_TRUE(waiting.contains(newWaiting + QStringLiteral(".plist")));
    EXPECT_TRUE(waiting.contains(newWaiting + QStringLiteral(".jpg")));
    EXPECT_EQ(filesIn(fQueue.failedFolder()), QStringList());
    EXPECT_EQ(fQueue.waitingCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(sides[0]));
    EXPECT_TRUE(QFileInfo::exists(sides[1]));
    EXPECT_TRUE(QFileInfo::exists(sides[2]));
    EXPECT_TRUE(QFileInfo::exists(package));

    // Forgetting everything at once leaves the package alone too.
    const GuestData::Removed all = GuestData::forgetBefore(std::nullopt, fQueue);
    EXPECT_EQ(all.records, 2);
    EXPECT_EQ(all.entries, 1);
    EXPECT_EQ(all.sideFiles, 2);
    EXPECT_EQ(journalCustomers(), QStringList());
    EXPECT_EQ(filesIn(fQueue.folder()), QStringList());
    for (const QString &side : sides)
        EXPECT_FALSE(QFileInfo::exists(side));
    EXPECT_TRUE(QFileInfo::exists(package));
    EXPECT_TRUE(QFileInfo::exists(fPhoto))
        << "the capture application's photo is not the station's to remove";
}

// A station killed while it wrote a waiting entry, its photo copy, a failed entry or the
// journal's rewrite leaves that write's hidden temporary; the next forgetting takes it away,
// whatever the age limit, because no write holds it any more.
TEST_F(GuestDataTest, TemporariesOfWritesAKillCutShortGoWithTheNextForgetting)
{
    const QString journalFolder = QFileInfo(fQueue.journal()).absolutePath();
    // No entry has been kept in this test, so the folders are made by hand before files are put in
    // them.
    ASSERT_TRUE(QDir().mkpath(fQueue.failedFolder()));
    ASSERT_TRUE(QDir().mkpath(journalFolder));
    // Each is a dot, the final file's name, ".tmp-" and a suffix, in the folder where the finished
    // file would lie.
    const QString leftovers[] = {
        fQueue.folder() + QStringLiteral("/.20240101-000000000-1.plist.tmp-Ab12Cd"),
        fQueue.folder() + QStringLiteral("/.20240101-000000000-1.jpg.tmp-Ef34Gh"),
        fQueue.failedFolder() + QStringLiteral("/.20240101-000000000-2.plist.tmp-Ij56Kl"),
        journalFolder + QLatin1Char('/') + QLatin1Char('.') +
            QFileInfo(fQueue.journal()).fileName() + QStringLiteral(".tmp-Mn78Op"),
    };
    // Written just now, so the 30 day limit can't be what removes them.
    for (const QString &leftover : leftovers)
        ASSERT_TRUE(TestSupport::writeFile(leftover, "part of a write"));
    // Gives the pass an expired record, so the journal has something to forget while an old
    // temporary lies beside it.
    appendAt(QStringLiteral("40"), QDateTime::currentDateTime().addDays(-40));

    const GuestData::Removed removed = GuestData::forgetBefore(
        GuestData::retentionStart(30, QDateTime::currentDateTime()), fQueue);
    EXPECT_EQ(removed.error, QString());
    for (const QString &leftover : leftovers)
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
}

// Forgetting on a fresh station succeeds with zero counts and must not create the journal or the
// queue folder as a side effect.
TEST_F(GuestDataTest, NothingKeptIsNothingRemoved)
{
    const GuestData::Removed removed = GuestData::forgetBefore(std::nullopt, fQueue);
    EXPECT_EQ(removed.total(), 0);
    EXPECT_EQ(removed.error, QString());
    EXPECT_FALSE(QFileInfo::exists(fQueue.journal()));
    EXPECT_FALSE(QFileInfo::exists(fQueue.folder()));
}

// Two steps show in the expected fields. Text starting with =, +, -, @, tab or carriage return
// gets a leading apostrophe, so a spreadsheet takes it as text. A field holding a comma, quote or
// line end is then wrapped in quotes, with inner quotes doubled: =SUM(A1,A2) becomes
// "'=SUM(A1,A2)". A tab needs only the apostrophe, a carriage return both, and an equals sign
// further in needs neither.
TEST(GuestDataCsvTest, FieldsAreQuotedAsRfc4180AndNeverReadAsFormulas)
{
    struct Case
    {
        const char *name;
        QString text;
        QByteArray field;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("guest@example.com"), "guest@example.com"},
        {"empty", QString(), ""},
        {"a comma", QStringLiteral("a@b.ch, c@d.ch"), "\"a@b.ch, c@d.ch\""},
        {"quotes", QStringLiteral("say \"hi\""), "\"say \"\"hi\"\"\""},
        {"a line end", QStringLiteral("one\ntwo"), "\"one\ntwo\""},
        {"a formula", QStringLiteral("=HYPERLINK(\"http://x\")"),
         "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"a formula with a comma", QStringLiteral("=SUM(A1,A2)"), "\"'=SUM(A1,A2)\""},
        {"a plus", QStringLiteral("+44 7700 900123"), "'+44 7700 900123"},
        {"a minus", QStringLiteral("-2+3"), "'-2+3"},
        {"an at", QStringLiteral("@SUM(1)"), "'@SUM(1)"},
        {"a tab", QStringLiteral("\t=1"), "'\t=1"},
        {"a carriage return", QStringLiteral("\r=1"), "\"'\r=1\""},
        {"an equals sign inside", QStringLiteral("a=b@example.com"), "a=b@example.com"},
        {"not ASCII", QStringLiteral("zoë@example.ch"), "zo\xc3\xab@example.ch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuestData::csvField(c.text), c.field);
    }
}

// Six records give three rows: 47, the first record of 48, and =49. A failed entry still gets its
// row, since the guest did submit it.
TEST(GuestDataCsvTest, OneRowForEachEntryAGuestSubmitted)
{
    const QVariantMap first{{QStringLiteral("emails"), QVariantList{QStringLiteral("a@b.ch")}},
                            {QStringLiteral("mobile"), QStringLiteral("5551234567")},
                            {QStringLiteral("optin"), QStringLiteral("yes")},
                            {QStringLiteral("senderApp"), QStringLiteral("QUIL-X Share.app")}};
    // One list element holding two addresses; its comma forces quotes around the whole field in
    // the row.
    const QVariantMap pledge{
        {QStringLiteral("emails"), QVariantList{QStringLiteral("c@d.ch,e@f.ch")}}};
    const QVariantMap mobileOnly{{QStringLiteral("mobile"), QStringLiteral("+15551234567")}};
    const auto record = [](const char *time, const char *event, const char *id,
                           const QVariantMap &guest) {
        return QVariantMap{{EntryJournal::kTime, QString::fromLatin1(time)},
                           {EntryJournal::kEvent, QString::fromLatin1(event)},
                           {EntryJournal::kCustomerId, QString::fromLatin1(id)},
                           {EntryJournal::kGuest, guest}};
    };
    const QList<QVariantMap> records{
        record("2024-03-05T14:05:09.000+01:00", "written", "47", first),
        record("2024-03-05T14:06:00.000+01:00", "waiting", "48", pledge),
        // The retries of the waiting entry are the same guest's.
        record("2024-03-05T14:07:00.000+01:00", "retry failed", "48", pledge),
        record("2024-03-05T14:08:00.000+01:00", "retried", "48", pledge),
        record("2024-03-05T14:09:00.000+01:00", "failed", "=49", mobileOnly),
        // A record without guest data (none was journalled) is no entry.
        QVariantMap{{EntryJournal::kTime, QStringLiteral("2024-03-05T14:10:00.000+01:00")},
                    {EntryJournal::kEvent, QStringLiteral("failed")}},
    };
    QByteArray csv = GuestData::csvHeader();
    // One CsvRows takes the records in journal order. rowFor() gives nothing for a record that
    // adds no entry, so such a record leaves no blank line.
    GuestData::CsvRows rows;
    for (const QVariantMap &r : records) {
        if (const std::optional<QByteArray> row = rows.rowFor(r))
            csv += *row;
    }
    // Missing values stay as empty fields, so the rows keep five columns: 48 has neither mobile
    // nor opt-in and ends in two commas. The formula guard covers the customer id and mobile
    // number too.
    EXPECT_EQ(csv, QByteArray("time,customer id,e-mail addresses,mobile,opt-in\r\n"
                              "2024-03-05T14:05:09.000+01:00,47,a@b.ch,5551234567,yes\r\n"
                              "2024-03-05T14:06:00.000+01:00,48,\"c@d.ch,e@f.ch\",,\r\n"
                              "2024-03-05T14:09:00.000+01:00,'=49,,'+15551234567,\r\n"));
}

// The desktop entry makes the station a handler of the picture types it claims: each must be
// one Qt reads here, without plugins the package does not depend on.
TEST(DesktopEntryTest, ClaimsOnlyPictureTypesTheStationReads)
{
    // QUIL_SOURCE_DIR has to be set when the test runs; without it the path starts at /resources
    // and the open below fails.
    const QString path = qEnvironmentVariable("QUIL_SOURCE_DIR") +
                         QStringLiteral("/resources/quil-rizudezivi.desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QStringList claimed;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // 9 is the length of "MimeType=". The list may end in a semicolon, so empty parts are
        // skipped: "image/jpeg;image/png;" gives two types.
        if (line.startsWith("MimeType="))
            claimed = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(claimed.isEmpty());
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString &type : claimed) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_TRUE(readable.contains(type.toLatin1()));
    }
    EXPECT_TRUE(claimed.contains(QStringLiteral("image/jpeg")));
}

} // namespace
