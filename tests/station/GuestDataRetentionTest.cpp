// The station removes the guests' data that is older than "prefGuestDataDays" by itself: at
// start, before any guest, and then once a day.

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "package/EntryJournal.h"
#include "package/GuestData.h"
#include "package/PackageQueue.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"
#include "station/PackageRetry.h"

namespace {

// Each test has its own settings file and journal in a temporary folder.
class GuestDataRetentionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        SettingsStore::resetStandardForTesting(fDir.filePath(QStringLiteral("settings.plist")));
    }
    // Runs while fDir still exists, so the standard settings are reset before the folder that
    // holds their file is removed.
    void TearDown() override { SettingsStore::resetStandardForTesting(); }

    void appendDaysAgo(const QString &customerId, int days)
    {
        const QDateTime time = QDateTime::currentDateTime().addDays(-days);
        // The time is written with its explicit offset from UTC, such as +02:00. Qt prints a plain
        // local time without an offset, which would leave the instant open to the reader's time
        // zone.
        ASSERT_TRUE(EntryJournal::append(
            {{EntryJournal::kTime,
              time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)},
             {EntryJournal::kEvent, EntryJournal::kWritten},
             {EntryJournal::kCustomerId, customerId},
             {EntryJournal::kGuest, QVariantMap{{QStringLiteral("emails"),
                                                 QVariantList{QStringLiteral("g@example.com")}}}}},
            fJournal));
    }
    QStringList customersAfterStart()
    {
        // Creating this object is what sets off the removal; no other call is made. The signal is
        // connected afterwards, so it has to arrive from the event loop.
        PackageRetry retry(PackageQueue(fDir.filePath(QStringLiteral("waiting")), fJournal));
        bool removed = false;
        QObject::connect(&retry, &PackageRetry::guestDataRemoved, [&] { removed = true; });
        // Not fatal: after a timeout the journal is still read, and the comparison shows which
        // records were left.
        EXPECT_TRUE(QTest::qWaitFor([&] { return removed; }, 10000));
        QStringList ids;
        for (const QVariantMap &record : EntryJournal::read(fJournal).records)
            ids << record.value(EntryJournal::kCustomerId).toString();
        return ids;
    }

    // Must stay declared before fJournal, whose initial value is a path in this folder.
    QTemporaryDir fDir;
    QString fJournal = fDir.filePath(QStringLiteral("entries.jsonl"));
};

TEST_F(GuestDataRetentionTest, AtStartWhatIsOlderThanTheSettingsDaysIsRemoved)
{
    struct Case
    {
        const char *name;
        QVariant days; // "prefGuestDataDays"; none: the factory value
        QStringList kept;
    };
    const Case cases[] = {
        {"the factory 30 days",
         QVariant(),
         {QStringLiteral("29"), QStringLiteral("10"), QStringLiteral("5")}},
        {"7 days", 7, {QStringLiteral("5")}},
        {"a value that is no number of days counts as 30",
         QStringLiteral("soon"),
         {QStringLiteral("29"), QStringLiteral("10"), QStringLiteral("5")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the records of the case before are removed first.
        QFile::remove(fJournal);
        // The age in days doubles as the customer id, so the kept list reads as ages. With 7 days,
        // 40, 29 and 10 go and 5 stays; with 30, only 40 goes. No age lies exactly on a limit.
        for (int days : {40, 29, 10, 5})
            appendDaysAgo(QString::number(days), days);
        // An invalid value stands for a setting that is absent, so the key is removed. Otherwise
        // the value of an earlier case would still count.
        if (c.days.isValid())
            SettingsStore::standard().setObject(c.days, sPrefGuestDataDays);
        else
            SettingsStore::standard().removeObjectForKey(sPrefGuestDataDays);
        EXPECT_EQ(customersAfterStart(), c.kept);
    }
}

} // namespace
