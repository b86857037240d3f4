/*
 * Pins down, in tables of stored values and expected results, what the SettingFallbacks functions
 * return when a setting is missing, out of range or of the wrong type. Most tests pass a bare
 * QVariant, so no file or store takes part, and SCOPED_TRACE names the failing row. The last test
 * passes a SettingsStore instead, which shows that those overloads look up the right keys and
 * apply the same rules. Limits and defaults differ between settings, so a rule from one table does
 * not carry over to another.
 */
#include "settings/SettingFallbacks.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SettingFallbacksTest, DaysToSaveLogs)
{
    struct Case
    {
        const char *name;
        QVariant value;
        double days;
    };
    // A number above zero is taken as it is, whole or not; the other rows give 7. Text counts when
    // it reads as a number, so "14" gives 14 days while "many" gives 7.
    const Case cases[] = {
        {"absent", QVariant(), 7.0},
        {"zero", 0, 7.0},
        {"negative", -3, 7.0},
        {"fraction", 2.5, 2.5},
        {"whole", 30, 30.0},
        {"numeric text", QStringLiteral("14"), 14.0},
        {"other text", QStringLiteral("many"), 7.0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 7.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(SettingFallbacks::daysToSaveLogs(c.value), c.days);
    }
}

TEST(SettingFallbacksTest, DelayBeforeActivate)
{
    struct Case
    {
        const char *name;
        QVariant value;
        float seconds;
    };
    // Out of range has two different results: below zero gives 0.5 and above ten gives 1, not the
    // nearest limit. Exactly 10 is still in range, while 10.5 becomes 1.
    const Case cases[] = {
        {"absent", QVariant(), 0.0f},
        {"zero", 0, 0.0f},
        {"negative", -1, 0.5f},
        {"ten", 10, 10.0f},
        {"above ten", 10.5, 1.0f},
        {"far above", 25, 1.0f},
        {"in range", 2.25, 2.25f},
        {"single precision", 0.1, 0.1f},
        {"text", QStringLiteral("3"), 3.0f},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact, so the double 0.1 has to arrive as the float 0.1f.
        EXPECT_EQ(SettingFallbacks::delayBeforeActivate(c.value), c.seconds);
    }
}

TEST(SettingFallbacksTest, PrintCount)
{
    struct Case
    {
        const char *name;
        QVariant value;
        int count;
    };
    // The number is cut to a signed 16-bit value before the range of 1 to 40 is applied. 65576 is
    // 65536 + 40 and so gives 40; 32773 becomes -32763 and falls back to 1.
    const Case cases[] = {
        {"absent", QVariant(), 1},
        {"zero", 0, 1},
        {"one", 1, 1},
        {"forty", 40, 40},
        {"forty-one", 41, 1},
        {"negative", -2, 1},
        {"wraps to forty", qlonglong(65576), 40},
        {"wraps negative", qlonglong(32768 + 5), 1},
        {"text", QStringLiteral("3"), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingFallbacks::printCount(c.value), c.count);
    }
}

TEST(SettingFallbacksTest, MaxPhotoFileSize)
{
    struct Case
    {
        const char *name;
        QVariant value;
        qint64 bytes;
    };
    constexpr qint64 kDefault = 200LL * 1000 * 1000;
    const Case cases[] = {
        {"absent", QVariant(), kDefault},
        {"zero", 0, kDefault},
        {"negative", -5, kDefault},
        {"a boolean", true, kDefault},
        {"other text", QStringLiteral("big"), kDefault},
        {"one byte", 1, 1},
        {"beyond 32 bits", qlonglong(5'000'000'000), 5'000'000'000},
        {"numeric text", QStringLiteral("300000000"), 300'000'000},
        {"a real", 1.5e6, 1'500'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingFallbacks::maxPhotoFileSize(c.value), c.bytes);
    }
}

// The two times of a guest's turn: a number of seconds however it was stored, 0 (off) for zero
// or less, the default for what is no number, and no more than their longest.
TEST(SettingFallbacksTest, ThankYouAndIdleResetSeconds)
{
    struct Case
    {
        const char *name;
        QVariant value;
        int thankYou;
        int idleReset;
    };
    // A boolean counts as no number here, although QVariant could convert it to 1. 100000 is cut
    // to each setting's own longest, 60 and 3600.
    const Case cases[] = {
        {"absent", QVariant(), 3, 90},
        {"zero: off", 0, 0, 0},
        {"negative: off", -4, 0, 0},
        {"an integer", 7, 7, 7},
        {"a real, rounded", 2.6, 3, 3},
        {"numeric text", QStringLiteral("12"), 12, 12},
        {"other text", QStringLiteral("soon"), 3, 90},
        {"a boolean", true, 3, 90},
        {"an array", QVariantList{5}, 3, 90},
        {"not a number", std::nan(""), 3, 90},
        {"beyond the longest", 100000, 60, 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingFallbacks::thankYouSeconds(c.value), c.thankYou);
        EXPECT_EQ(SettingFallbacks::idleResetSeconds(c.value), c.idleReset);
    }
}

TEST(SettingFallbacksTest, GuestDataDays)
{
    struct Case
    {
        const char *name;
        QVariant value;
        int days;
    };
    // Zero does not mean off here: it gives 30, as negative and unusable values do. Reals are cut,
    // not rounded, so 7.9 is 7, and 1e9 stops at 36500.
    const Case cases[] = {
        {"absent", QVariant(), 30},
        {"zero", 0, 30},
        {"negative", -3, 30},
        {"a boolean", true, 30},
        {"other text", QStringLiteral("month"), 30},
        {"not a number", std::nan(""), 30},
        {"one day", 1, 1},
        {"a real, cut to whole days", 7.9, 7},
        {"numeric text", QStringLiteral("14"), 14},
        {"a century", 36500, 36500},
        {"beyond", 1e9, 36500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingFallbacks::guestDataDays(c.value), c.days);
    }
}

TEST(SettingFallbacksTest, ReadFromTheStoreByTheirKeys)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.plist")));
    // The 3 is registered but not set, so this read has to reach the store's defaults layer; the
    // other values are set on the store itself.
    store.registerDefaults({{sPrefDaysToSaveLogsKey, 3}});
    store.setDouble(-1, sPrefDelayBeforeActivateinSeconds);
    store.setInteger(65576, sPrefDoPrintQuilPackageNumber);
    EXPECT_DOUBLE_EQ(SettingFallbacks::daysToSaveLogs(store), 3.0);
    EXPECT_EQ(SettingFallbacks::delayBeforeActivate(store), 0.5f);
    EXPECT_EQ(SettingFallbacks::printCount(store), 40);
    store.setInteger(12345, sPrefMaxPhotoFileSize);
    EXPECT_EQ(SettingFallbacks::maxPhotoFileSize(store), 12345);
    store.setInteger(5, sPrefThankYouSeconds);
    store.setInteger(0, sPrefIdleResetSeconds);
    EXPECT_EQ(SettingFallbacks::thankYouSeconds(store), 5);
    EXPECT_EQ(SettingFallbacks::idleResetSeconds(store), 0);
}

} // namespace
