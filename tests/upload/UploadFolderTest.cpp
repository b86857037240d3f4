// The uploader's view of the for-web-upload folder: what counts as a package, and moves that
// never replace or lose one.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "upload/UploadFolder.h"
#include "upload/UploadLedger.h"

namespace {

const QString kDay = QStringLiteral("2026-12-18");

TEST(UploadFolderTest, TakesOnlyWholeJpegsInDayFoldersAsPackages)
{
    QTemporaryDir dir;
    const struct
    {
        const char *path;
        bool waiting;
    } cases[] = {
        {"2026-12-18/47_101010.jpg", true},
        {"2026-12-18/47_101011.JPEG", true},
        {"2026-12-18/47_101010 2.jpg", true},
        {"2026-12-18/.47_101012.jpg.tmp-Ab12Cd", false}, // a write under way
        {"2026-12-18/.47_101013.jpg", false},
        {"2026-12-18/.47_101014.jpg.claim-0123456789abcdef", false},
        {"2026-12-18/notes.txt", false},
        {"loose.jpg", false},              // not in a day folder
        {"Pictures/47_101015.jpg", false}, // a folder that is no day
        {"2026-12-18/deeper/47_101016.jpg", false},
        {"Sent/2026-12-18/47_101017.jpg", false},
        {"InFlight/kiosk/2026-12-18/47_101018.jpg", false},
    };
    QStringList expected;
    for (const auto &c : cases) {
        // A failed write has to stop the test here, or a missing file would look like one that
        // waiting() had rightly skipped.
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QString::fromUtf8(c.path)), "jpeg"));
        if (c.waiting)
            expected.append(QString::fromUtf8(c.path));
    }
    // The name given here matches the InFlight/kiosk/ row of the table, so that file belongs to
    // this folder's own claims.
    const UploadFolder folder(dir.path(), QStringLiteral("kiosk"));
    QStringList waiting;
    for (const UploadFolder::Package &package : folder.waiting())
        waiting.append(package.key());
    // Both lists are sorted because the order in which waiting() returns packages is not under
    // test.
    waiting.sort();
    expected.sort();
    EXPECT_EQ(waiting, expected);
    // The size is asserted first because first() must not be called on an empty list.
    ASSERT_EQ(folder.claimed().size(), 1);
    // A claimed package keeps the key it had while waiting: the InFlight/kiosk/ part of its path
    // is not in the key.
    EXPECT_EQ(folder.claimed().first().key(), QStringLiteral("2026-12-18/47_101018.jpg"));
}

// Two packages of one name (two stations, one second): neither replaces the other in Sent/ or
// Failed/, and a package claimed twice over is claimed only once.
TEST(UploadFolderTest, NeverReplacesAPackageAndClaimsEachOnce)
{
    QTemporaryDir dir;
    const UploadFolder folder(dir.path(), QStringLiteral("kiosk"));
    ASSERT_TRUE(folder.prepare());
    const QString sent = folder.sentFolder() + QLatin1Char('/') + kDay;
    // A file of the same name is put in Sent/ beforehand to force a clash. The contents "first"
    // and "second" show afterwards which file ended up under which name.
    ASSERT_TRUE(TestSupport::writeFile(sent + QStringLiteral("/47_101010.jpg"), "first"));
    ASSERT_TRUE(
        TestSupport::writeFile(dir.filePath(QStringLiteral("2026-12-18/47_101010.jpg")), "second"));

    const QList<UploadFolder::Package> waiting = folder.waiting();
    ASSERT_EQ(waiting.size(), 1);
    const std::optional<UploadFolder::Package> claimed = folder.claim(waiting.first());
    ASSERT_TRUE(claimed);
    // This passes the Package from the earlier listing again, as a second caller with an outdated
    // list would. The claim must come back empty, since the file has already left the day folder.
    EXPECT_FALSE(folder.claim(waiting.first())) << "the same package claimed twice";
    EXPECT_TRUE(folder.waiting().isEmpty());
    // The move takes the Package that claim() returned, not the one from waiting(). As
    // 47_101010.jpg is taken in Sent/, the newcomer becomes "47_101010 2.jpg", a form that the
    // table above also accepts as a waiting package.
    EXPECT_TRUE(folder.moveToSent(*claimed));
    EXPECT_EQ(TestSupport::readFile(sent + QStringLiteral("/47_101010.jpg")), "first");
    EXPECT_EQ(TestSupport::readFile(sent + QStringLiteral("/47_101010 2.jpg")), "second");

    ASSERT_TRUE(
        TestSupport::writeFile(dir.filePath(QStringLiteral("2026-12-18/48_101010.jpg")), "third"));
    // The list was empty after the first claim, so first() can only be the 48_101010.jpg just
    // written.
    const std::optional<UploadFolder::Package> failing = folder.claim(folder.waiting().first());
    ASSERT_TRUE(failing);
    EXPECT_TRUE(folder.moveToFailed(*failing, QStringLiteral("the file carries no guest data")));
    const QString failed = folder.failedFolder() + QLatin1Char('/') + kDay;
    EXPECT_EQ(TestSupport::readFile(failed + QStringLiteral("/48_101010.jpg")), "third");
    // The reason lands beside the picture, under its full name plus .txt, and ends with a line
    // break.
    EXPECT_EQ(TestSupport::readFile(failed + QStringLiteral("/48_101010.jpg.txt")),
              "the file carries no guest data\n");
    // The day folder in Failed/ now holds two files, but the .txt with the reason must not count
    // as a package.
    EXPECT_EQ(folder.failed().size(), 1);
}

TEST(UploadLedgerTest, KeepsWholeOneLineEntriesWithoutThePassword)
{
    QTemporaryDir dir;
    // Nothing in the test creates state/, so the first append succeeds only if the ledger makes
    // the folder itself.
    const UploadLedger ledger(dir.filePath(QStringLiteral("state/ledger.tsv")));
    const QDateTime time =
        QDateTime::fromString(QStringLiteral("2026-12-18T10:11:12.345+01:00"), Qt::ISODateWithMs);
    // The message contains the password, a line break and a tab. Unchanged, the last two would
    // break an entry that takes one line with tabs between its fields. The second argument names
    // the text to mask.
    ASSERT_TRUE(
        ledger.append({time, QStringLiteral("2026-12-18/47_101010.jpg"), UploadLedger::kRefused,
                       QStringLiteral("status error: bad password 58k204\n\tfor stationu")},
                      QStringLiteral("58k204")));
    ASSERT_TRUE(ledger.append(
        {time, QStringLiteral("2026-12-18/47_101010.jpg"), UploadLedger::kSent, QString()}));
    // A line a kill cut short.
    QFile file(ledger.path());
    // The fragment has neither its remaining fields nor a closing line break. read() must drop it
    // and still return the two whole entries before it.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("2026-12-18T10:11:13.000+01:00\t2026-12-18/48");
    file.close();

    const QList<UploadLedger::Entry> entries = ledger.read();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).time, time);
    EXPECT_EQ(entries.at(0).result, UploadLedger::kRefused);
    // The six characters of the password become eight asterisks, so the mask does not show its
    // length. The line break and the tab each become one space, hence the two spaces before "for".
    EXPECT_EQ(entries.at(0).message,
              QStringLiteral("status error: bad password ********  for stationu"));
    EXPECT_EQ(entries.at(1).result, UploadLedger::kSent);
    // The raw file is searched as well, because masking done only in read() would pass the check
    // above and still leave the password on disk.
    EXPECT_FALSE(TestSupport::readFile(ledger.path()).contains("58k204"));
}

} // namespace
