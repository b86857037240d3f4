// The entry journal as an operator relies on it after a bad day: every record is a whole line
// that stays as it was written, only the station's user can read it, and a line torn by a power
// cut costs that line alone.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "package/EntryJournal.h"
#include "plist/JsonPlist.h"

namespace {

QVariantMap record(const QString &customerId, const QString &address)
{
    return {
        {EntryJournal::kEvent, EntryJournal::kWritten},
        {EntryJournal::kCustomerId, customerId},
        {EntryJournal::kPhoto, QStringLiteral("/tmp/capture/%1.jpg").arg(customerId)},
        {EntryJournal::kGuest, QVariantMap{{QStringLiteral("emails"), QVariantList{address}},
                                           {QStringLiteral("mobile"), QStringLiteral("5551234567")},
                                           {QStringLiteral("printCount"), qlonglong(2)}}},
        {EntryJournal::kPackage,
         QStringLiteral("/srv/ForWeb/2024-03-05/%1_140509.jpg").arg(customerId)}};
}

class EntryJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fPath = fDir.filePath(QStringLiteral("state/quil-rizudezivi/entries.jsonl"));
    }

    QTemporaryDir fDir;
    QString fPath;
};

TEST_F(EntryJournalTest, RecordsAreAppendedAsWholeLinesReadableByTheStationsUserOnly)
{
    ASSERT_TRUE(
        EntryJournal::append(record(QStringLiteral("47"), QStringLiteral("a@b.ch")), fPath));
    const QByteArray first = TestSupport::readFile(fPath);
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fPath).constData(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    EXPECT_EQ(first.count('\n'), 1);
    EXPECT_TRUE(first.endsWith('\n'));

    ASSERT_TRUE(
        EntryJournal::append(record(QStringLiteral("48"), QStringLiteral("c@d.ch")), fPath));
    const QByteArray both = TestSupport::readFile(fPath);
    // Appended to the same file, the first line untouched.
    EXPECT_TRUE(both.startsWith(first));
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fPath).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    const EntryJournal::Contents contents = EntryJournal::read(fPath);
    EXPECT_EQ(contents.skipped, 0);
    ASSERT_EQ(contents.records.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QVariantMap expected = record(i == 0 ? QStringLiteral("47") : QStringLiteral("48"),
                                      i == 0 ? QStringLiteral("a@b.ch") : QStringLiteral("c@d.ch"));
        const QVariantMap &got = contents.records.at(i);
        // Stamped with the local time and its offset, to the millisecond.
        const QDateTime time =
            QDateTime::fromString(got.value(EntryJournal::kTime).toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid()) << got.value(EntryJournal::kTime).toString().toStdString();
        EXPECT_LT(qAbs(time.secsTo(QDateTime::currentDateTime())), 60);
        expected.insert(EntryJournal::kTime, got.value(EntryJournal::kTime));
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(contents.lines.at(0) + '\n', first);
}

TEST_F(EntryJournalTest, AJournalOthersCouldReadIsMadePrivateAtTheNextRecord)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fPath).path()));
    ASSERT_TRUE(TestSupport::writeFile(fPath, QByteArray()));
    ASSERT_EQ(::chmod(QFile::encodeName(fPath).constData(), 0644), 0);
    ASSERT_TRUE(
        EntryJournal::append(record(QStringLiteral("47"), QStringLiteral("a@b.ch")), fPath));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A power cut can leave the last line half written, and a disk can damage one. Reading leaves
// such lines out and keeps every whole record; the next record starts on a line of its own.
TEST_F(EntryJournalTest, ATornOrDamagedLineIsLeftOutAndNeverSwallowsTheNextRecord)
{
    const QByteArray whole =
        "{\"customerId\":\"1\",\"event\":\"written\",\"time\":\"2024-03-05T14:05:09.000+01:00\"}\n";
    struct Case
    {
        const char *name;
        QByteArray before; // what the file holds when the next record is appended
        int records;       // whole records read afterwards, the appended one included
        int skipped;
    };
    const Case cases[] = {
        {"a last line torn inside a text", whole + "{\"customerId\":\"2\",\"ev", 2, 1},
        {"a last line torn after a whole object", whole + "{\"customerId\":\"2\"}", 3, 0},
        {"a damaged line in the middle", whole + "\x01\xff garbage\n" + whole, 3, 1},
        {"empty lines", "\n\n" + whole + "\n", 2, 0},
        {"only a torn line", "{\"custom", 1, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fDir.filePath(QStringLiteral("journal-%1.jsonl").arg(n++));
        ASSERT_TRUE(TestSupport::writeFile(path, c.before));
        ASSERT_TRUE(
            EntryJournal::append(record(QStringLiteral("99"), QStringLiteral("z@y.ch")), path));
        const EntryJournal::Contents contents = EntryJournal::read(path);
        EXPECT_TRUE(contents.error.isEmpty()) << TestSupport::readFile(path).toStdString();
        EXPECT_EQ(contents.skipped, c.skipped);
        ASSERT_EQ(contents.records.size(), c.records) << TestSupport::readFile(path).toStdString();
        EXPECT_EQ(contents.records.last().value(EntryJournal::kCustomerId),
                  QVariant(QStringLiteral("99")));
        EXPECT_EQ(contents.records.first().value(EntryJournal::kCustomerId).toString(),
                  c.records == 1 ? QStringLiteral("99") : QStringLiteral("1"));
    }
}

TEST_F(EntryJournalTest, AJournalThatCannotBeWrittenSaysWhy)
{
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(fPath));
    QString error;
    EXPECT_FALSE(EntryJournal::append(record(QStringLiteral("47"), QStringLiteral("a@b.ch")), fPath,
                                      &error));
    EXPECT_TRUE(error.contains(fPath)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Is a directory"))) << error.toStdString();
    EXPECT_TRUE(EntryJournal::read(QDir(fPath).filePath(QStringLiteral("none"))).records.isEmpty());
}

TEST_F(EntryJournalTest, AReadableLineShowsWhatTheOperatorLooksFor)
{
    QVariantMap waiting = record(QStringLiteral("47"), QStringLiteral("a@b.ch"));
    waiting.remove(EntryJournal::kPackage);
    waiting.insert(EntryJournal::kEvent, EntryJournal::kKept);
    waiting.insert(EntryJournal::kError, QStringLiteral("cannot write: No space left on device"));
    waiting.insert(EntryJournal::kWaiting, QStringLiteral("20240305-130509123-1a2b3c4d"));
    waiting.insert(EntryJournal::kTime, QStringLiteral("2024-03-05T14:05:09.123+01:00"));
    EXPECT_EQ(EntryJournal::describe(waiting),
              QStringLiteral("2024-03-05T14:05:09.123+01:00  waiting  47  a@b.ch  5551234567  "
                             "cannot write: No space left on device  "
                             "(20240305-130509123-1a2b3c4d)"));
}

} // namespace

// A journal of any size is read as a stream, one line at a time: a line longer than a record can
// be (a damaged disk, a runaway writer) is read past and counted, never held whole, and the
// records on either side of it come in file order with their lines as stored.
TEST_F(EntryJournalTest, AStreamedJournalSkipsAHugeLineAndReadsTheRecordsAroundIt)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fPath).path()));
    QFile file(fPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QStringList expected;
    const auto writeRecords = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString id = QString::number(i);
            QVariantMap r = record(id, QStringLiteral("guest%1@example.com").arg(i));
            r.insert(EntryJournal::kTime, QStringLiteral("2024-03-05T14:05:09.000+01:00"));
            file.write(JsonPlist::toJson(r) + '\n');
            expected << id;
        }
    };
    writeRecords(0, 2000);
    // Three times the longest line, without a line end.
    file.write(QByteArray(3 * EntryJournal::kMaxLineBytes, 'x') + '\n');
    writeRecords(2000, 2001);
    // A record in form, but longer than any the station writes.
    QVariantMap oversized =
        record(QStringLiteral("big"), QString(EntryJournal::kMaxLineBytes, QLatin1Char('a')));
    file.write(JsonPlist::toJson(oversized) + '\n');
    writeRecords(2001, 4000);
    // A huge last line a power cut tore.
    file.write("{\"customerId\":\"torn\",\"guest\":\"" +
               QByteArray(2 * EntryJournal::kMaxLineBytes, 'y'));
    file.close();

    QStringList seen;
    qsizetype longest = 0;
    QByteArray firstLine;
    const EntryJournal::ReadSummary summary =
        EntryJournal::forEachRecord(fPath, [&](const QVariantMap &r, const QByteArray &line) {
            seen << r.value(EntryJournal::kCustomerId).toString();
            longest = std::max(longest, line.size());
            if (firstLine.isEmpty()) {
                firstLine = line;
            }
            return true;
        });
    EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
    EXPECT_EQ(summary.skipped, 3);
    EXPECT_EQ(summary.records, 4000);
    EXPECT_EQ(seen, expected);
    EXPECT_LE(longest, EntryJournal::kMaxLineBytes);
    EXPECT_EQ(firstLine + '\n', TestSupport::readFile(fPath).left(firstLine.size() + 1));

    // The reader stops where the visitor says, having handed over nothing more.
    seen.clear();
    const EntryJournal::ReadSummary stopped =
        EntryJournal::forEachRecord(fPath, [&](const QVariantMap &r, const QByteArray &) {
            seen << r.value(EntryJournal::kCustomerId).toString();
            return seen.size() < 2001;
        });
    EXPECT_EQ(stopped.records, 2001);
    EXPECT_EQ(stopped.skipped, 1);
    EXPECT_EQ(seen, expected.mid(0, 2001));
}

// Forgetting rewrites the journal while the station may be appending to it: an entry appended
// while the rewrite holds the journal goes into the journal that stays, never into the file the
// rewrite replaced.
TEST_F(EntryJournalTest, AnEntryAppendedDuringAForgettingIsKept)
{
    const QDateTime now = QDateTime::currentDateTime();
    QVariantMap old = record(QStringLiteral("47"), QStringLiteral("a@b.ch"));
    old.insert(EntryJournal::kTime, now.addDays(-40).toString(Qt::ISODateWithMs));
    ASSERT_TRUE(EntryJournal::append(old, fPath));

    // The rewrite's own steps, with the lock held while the station appends: read, write the rest
    // to a new file, rename it over the journal, let go.
    const int held = ::open(QFile::encodeName(fPath).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> appended = false;
    std::thread station([&] {
        EXPECT_TRUE(
            EntryJournal::append(record(QStringLiteral("48"), QStringLiteral("c@d.ch")), fPath));
        appended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(appended) << "the append waits for the journal's lock";
    const QString replacement = fPath + QStringLiteral(".new");
    ASSERT_TRUE(TestSupport::writeFile(replacement, QByteArray()));
    ASSERT_EQ(
        ::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(fPath).constData()),
        0);
    ::close(held);
    station.join();
    const EntryJournal::Contents contents = EntryJournal::read(fPath);
    ASSERT_EQ(contents.records.size(), 1);
    EXPECT_EQ(contents.records.first().value(EntryJournal::kCustomerId), QVariant("48"));

    // And forgetBefore itself: the old record goes, the new one stays.
    ASSERT_TRUE(EntryJournal::append(old, fPath));
    const EntryJournal::Forgotten forgotten = EntryJournal::forgetBefore(now.addDays(-30), fPath);
    EXPECT_EQ(forgotten.error, QString());
    EXPECT_EQ(forgotten.removed, 1);
    EXPECT_EQ(forgotten.kept, 1);
    const EntryJournal::Contents after = EntryJournal::read(fPath);
    ASSERT_EQ(after.records.size(), 1);
    EXPECT_EQ(after.records.first().value(EntryJournal::kCustomerId), QVariant("48"));
}
