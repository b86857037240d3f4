// The operator PIN's stored hash and the count of wrong PINs that locks the prompt.

#include "settings/OperatorPin.h"
#include "common/StoredPinValues.h"
#include "common/TestSupport.h"
#include "logging/Clock.h"
#include "logging/PropertyListFile.h"
#include "plist/PropertyList.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// PBKDF2-HMAC-SHA256 of "2468" with the salt "kiosk-salt-01" at 1000 iterations, as Python's
// hashlib.pbkdf2_hmac computes it.
const QString kReference = QStringLiteral(
    "pbkdf2-sha256$1000$a2lvc2stc2FsdC0wMQ==$/Yieu4c2J8FBE0lOhvPr/CkmlsMjTevDYbOKhWiEhwQ=");
// The last part of kReference by itself, so that tests can join it to another count or to spoiled
// parts.
const QString kReferenceHash = QStringLiteral("/Yieu4c2J8FBE0lOhvPr/CkmlsMjTevDYbOKhWiEhwQ=");

// With the salt and count given, make() has only one right answer. Comparing it with another
// implementation's result finds a derivation that is wrong but agrees with itself, which a round
// trip through make() and verify() would miss.
TEST(OperatorPinHash, MatchesAnIndependentPbkdf2AndVerifiesOnlyItsPin)
{
    EXPECT_EQ(OperatorPin::make(QStringLiteral("2468"), QByteArrayLiteral("kiosk-salt-01"), 1000),
              kReference);
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("2468"), kReference));
    // Near misses: the last digit off by one, the right PIN with a digit added, and its digits
    // reversed, besides an unrelated PIN and an empty one.
    for (const char *wrong : {"2467", "24680", "8642", "0000", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(OperatorPin::verify(QString::fromLatin1(wrong), kReference));
    }
}

TEST(OperatorPinHash, AFreshHashRoundTripsWithItsOwnSaltAndTheDefaultCost)
{
    // Without a salt and a count, make() chooses a salt itself and uses the default count. The
    // parsed text has to show both.
    const QString first = OperatorPin::make(QStringLiteral("135790"));
    const auto a = OperatorPin::parse(first);
    ASSERT_TRUE(a) << first.toStdString();
    EXPECT_EQ(a->iterations, OperatorPin::kDefaultIterations);
    EXPECT_EQ(a->salt.size(), OperatorPin::kSaltBytes);
    // format() must undo parse() exactly, so that a hash read and written again stays the same
    // text.
    EXPECT_EQ(OperatorPin::format(*a), first);
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("135790"), first));
    EXPECT_FALSE(first.contains(QStringLiteral("135790")));

    // Each hash has a salt of its own, so the same PIN never gives the same text (cheaper
    // hashes from here on: the default cost is slow on purpose).
    const QString second = OperatorPin::make(QStringLiteral("135790"), 1000);
    const QString third = OperatorPin::make(QStringLiteral("135790"), 1000);
    const auto b = OperatorPin::parse(second);
    const auto c = OperatorPin::parse(third);
    // Both results are checked before they are dereferenced below, as parse() gives nothing for a
    // text it refuses.
    ASSERT_TRUE(b && c);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(b->salt, c->salt);
    EXPECT_NE(b->hash, c->hash);
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("135790"), second));
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("135790"), third));
    EXPECT_FALSE(OperatorPin::verify(QStringLiteral("135791"), second));
}

TEST(OperatorPinHash, TheStoredIterationCountIsTheOneUsed)
{
    // The same PIN and salt as kReference with one iteration more, which gives a quite different
    // hash.
    const QString hash1001 = QStringLiteral("5WdTMsljQZ0wwXhtLZbX6fcFVIigHo3GRWKepHKaWlc=");
    const QString at1001 = QStringLiteral("pbkdf2-sha256$1001$a2lvc2stc2FsdC0wMQ==$") + hash1001;
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("2468"), at1001));
    // The count or the hash changed alone no longer match.
    EXPECT_FALSE(OperatorPin::verify(QStringLiteral("2468"),
                                     QStringLiteral("pbkdf2-sha256$1001$a2lvc2stc2FsdC0wMQ==$") +
                                         kReferenceHash));
    // The opposite mix: the count of 1000 with the hash made for 1001. Together with the check
    // above, this shows that verify() uses the stored count and not a fixed one.
    EXPECT_FALSE(
        OperatorPin::verify(QStringLiteral("2468"),
                            QStringLiteral("pbkdf2-sha256$1000$a2lvc2stc2FsdC0wMQ==$") + hash1001));
    // verify() is given only the PIN and the text, so it can learn the unusual count of 2000 from
    // nowhere but the text.
    const QString cheap = OperatorPin::make(QStringLiteral("2468"), 2000);
    ASSERT_TRUE(OperatorPin::parse(cheap));
    EXPECT_EQ(OperatorPin::parse(cheap)->iterations, 2000);
    EXPECT_TRUE(OperatorPin::verify(QStringLiteral("2468"), cheap));
}

// Most cases start from the good reference and spoil one part, so a refusal points to that part.
// The parser is strict on purpose: one hash has one spelling, with no sign, space, leading zero or
// missing padding let through.
TEST(OperatorPinHash, TamperedOrMalformedStoredTextsAreRefused)
{
    const QString salt = QStringLiteral("a2lvc2stc2FsdC0wMQ==");
    const QString hash = kReferenceHash;
    // Joins the four parts with '$' just as the stored text has them, so each case needs to name
    // only the part it changes.
    const auto with = [&](const QString &algorithm, const QString &iterations,
                          const QString &saltPart, const QString &hashPart) {
        return QStringList{algorithm, iterations, saltPart, hashPart}.join(QLatin1Char('$'));
    };
    const QString a = QStringLiteral("pbkdf2-sha256");
    const QString n = QStringLiteral("1000");
    // The counts 999 and 10000001 lie outside the accepted range, while 1000 is accepted by the
    // tests above. The twenty nines do not fit in 64 bits, so the conversion must fail and not
    // wrap to a usable number. Hashes of 31 and 33 bytes stand on either side of the 32 that
    // SHA-256 gives.
    const struct
    {
        const char *name;
        QString stored;
    } cases[] = {
        {"empty", QString()},
        {"algorithm only", a},
        {"three parts", QStringList{a, n, salt}.join(QLatin1Char('$'))},
        {"five parts", kReference + QStringLiteral("$x")},
        {"another algorithm", with(QStringLiteral("pbkdf2-sha1"), n, salt, hash)},
        {"algorithm in capitals", with(QStringLiteral("PBKDF2-SHA256"), n, salt, hash)},
        {"no iterations", with(a, QString(), salt, hash)},
        {"zero iterations", with(a, QStringLiteral("0"), salt, hash)},
        {"too few iterations", with(a, QStringLiteral("999"), salt, hash)},
        {"too many iterations", with(a, QStringLiteral("10000001"), salt, hash)},
        {"huge iterations", with(a, QStringLiteral("99999999999999999999"), salt, hash)},
        {"negative iterations", with(a, QStringLiteral("-1000"), salt, hash)},
        {"leading zero", with(a, QStringLiteral("01000"), salt, hash)},
        {"iterations with a sign", with(a, QStringLiteral("+1000"), salt, hash)},
        {"iterations with a space", with(a, QStringLiteral(" 1000"), salt, hash)},
        {"salt not Base64", with(a, n, QStringLiteral("!!!!"), hash)},
        {"salt without padding", with(a, n, QStringLiteral("a2lvc2stc2FsdC0wMQ"), hash)},
        {"salt too short", with(a, n, QStringLiteral("c2FsdA=="), hash)},
        {"salt too long", with(a, n, QString::fromLatin1(QByteArray(65, 's').toBase64()), hash)},
        {"hash one byte short",
         with(a, n, salt, QString::fromLatin1(QByteArray(31, 'h').toBase64()))},
        {"hash one byte long",
         with(a, n, salt, QString::fromLatin1(QByteArray(33, 'h').toBase64()))},
        {"hash with a line feed", with(a, n, salt, hash + QLatin1Char('\n'))},
        {"the PIN itself", QStringLiteral("2468")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(OperatorPin::parse(c.stored));
        // The PIN is the one that opens the good reference, so only the stored text can be the
        // reason for the refusal.
        EXPECT_FALSE(OperatorPin::verify(QStringLiteral("2468"), c.stored));
    }
}

TEST(OperatorPinHash, OnlyFourToTwelveDigitsMakeAPin)
{
    // Lengths 4 and 12 are accepted and their neighbours 3 and 13 refused. The "other digits" are
    // Arabic-Indic ones, which Unicode also counts as digits, so a test with QChar::isDigit()
    // would let them in.
    const struct
    {
        const char *name;
        QString pin;
        bool accepted;
    } cases[] = {
        {"four digits", QStringLiteral("0000"), true},
        {"twelve digits", QStringLiteral("123456789012"), true},
        {"three digits", QStringLiteral("123"), false},
        {"thirteen digits", QStringLiteral("1234567890123"), false},
        {"letters", QStringLiteral("12ab"), false},
        {"a space", QStringLiteral("12 34"), false},
        {"other digits", QStringLiteral("\u0661\u0662\u0663\u0664"), false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OperatorPin::isWellFormedPin(c.pin), c.accepted);
        // make() must apply the same rule as isWellFormedPin(): for a PIN that is refused it
        // returns an empty text, not a hash.
        const QString stored = OperatorPin::make(c.pin, 1000);
        EXPECT_EQ(!stored.isEmpty(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(OperatorPin::verify(c.pin, stored));
        }
    }
}

// Gives each test a store on a temporary file and a clock that moves only when the test changes
// fNow. Each guard() call makes a new guard, so the failure count and the lock carry over between
// calls only if they are kept in the store.
class OperatorPinGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fStore = std::make_unique<SettingsStore>(path());
        fNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        // The lambda reads fNow each time the clock is asked, so a test moves time forward just by
        // assigning to it.
        Clock::setSourceForTesting([this] { return fNow; });
    }
    // The clock source points into this fixture and must be dropped before the fixture is
    // destroyed.
    void TearDown() override { Clock::setSourceForTesting({}); }
    QString path() const { return fDir.filePath(QStringLiteral("settings.plist")); }
    OperatorPinGuard guard(SettingsStore &store) { return OperatorPinGuard(store); }
    OperatorPinGuard guard() { return guard(*fStore); }

    // Declared before the store and so destroyed after it, which keeps the folder in place for as
    // long as the store lives.
    QTemporaryDir fDir;
    std::unique_ptr<SettingsStore> fStore;
    QDateTime fNow;
};

TEST_F(OperatorPinGuardTest, FiveWrongPinsLockThePromptForAMinuteEvenForTheRightOne)
{
    ASSERT_TRUE(guard().setPin(QStringLiteral("2468"), 1000));
    EXPECT_TRUE(guard().pinIsSet());
    // Runs for the first four wrong PINs, with 4, 3, 2 and 1 tries left after them. None of these
    // may lock the prompt.
    for (int wrong = 1; wrong < OperatorPinGuard::kMaxFailures; ++wrong) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(guard().attempt(QStringLiteral("1111")), OperatorPinGuard::Result::Refused);
        EXPECT_EQ(guard().attemptsLeft(), OperatorPinGuard::kMaxFailures - wrong);
        EXPECT_EQ(guard().lockSecondsLeft(), 0);
    }
    // The fifth wrong PIN reports the lock itself; it is not first refused and then locked on the
    // next try.
    EXPECT_EQ(guard().attempt(QStringLiteral("1111")), OperatorPinGuard::Result::Locked);
    EXPECT_EQ(guard().lockSecondsLeft(), 60);
    // The right PIN gets the same answer as a wrong one during the lock. The attempt must not
    // lengthen the lock either, as the countdown below still ends 60 seconds after the fifth
    // failure.
    EXPECT_EQ(guard().attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Locked);

    fNow = fNow.addSecs(59);
    EXPECT_EQ(guard().lockSecondsLeft(), 1);
    EXPECT_EQ(guard().attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Locked);
    // 59 + 1 = 60 seconds: the lock is over at the full minute, not one second later.
    fNow = fNow.addSecs(1);
    EXPECT_EQ(guard().lockSecondsLeft(), 0);
    // After the lock, five tries again.
    EXPECT_EQ(guard().attemptsLeft(), OperatorPinGuard::kMaxFailures);
    EXPECT_EQ(guard().attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Granted);
}

TEST_F(OperatorPinGuardTest, TheRightPinClearsTheCount)
{
    ASSERT_TRUE(guard().setPin(QStringLiteral("2468"), 1000));
    for (int i = 0; i < 4; ++i)
        guard().attempt(QStringLiteral("1111"));
    // Four failures are one short of the lock, so the right PIN is still accepted and sets the
    // count to zero. If it did not, the first wrong PIN in the next loop would be the fifth and
    // return Locked.
    EXPECT_EQ(guard().attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Granted);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(guard().attempt(QStringLiteral("1111")), OperatorPinGuard::Result::Refused);
}

TEST_F(OperatorPinGuardTest, TheCountAndTheLockOutliveARestart)
{
    ASSERT_TRUE(guard().setPin(QStringLiteral("2468"), 1000));
    for (int i = 0; i < 3; ++i)
        guard().attempt(QStringLiteral("1111"));
    // The second store reads the same file, so the count has to be written out before it is
    // opened.
    fStore->synchronize();
    {
        SettingsStore restarted(path());
        // Three of five tries are used up, so two are left. The next two attempts are the fourth
        // and fifth failures, and the fifth locks.
        EXPECT_EQ(guard(restarted).attemptsLeft(), 2);
        guard(restarted).attempt(QStringLiteral("1111"));
        EXPECT_EQ(guard(restarted).attempt(QStringLiteral("1111")),
                  OperatorPinGuard::Result::Locked);
        // Saves the lock, so that the third store finds it in the file.
        restarted.synchronize();
    }
    fNow = fNow.addSecs(30);
    SettingsStore again(path());
    // The lock is kept as a point in time, not as a remaining duration: 30 of its 60 seconds have
    // passed, though no store was told about them.
    EXPECT_EQ(guard(again).lockSecondsLeft(), 30);
    EXPECT_EQ(guard(again).attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Locked);
}

TEST_F(OperatorPinGuardTest, ALockFarAheadAfterTheClockWasSetBackLastsOneMinuteFromNow)
{
    ASSERT_TRUE(guard().setPin(QStringLiteral("2468"), 1000));
    // Stands for a lock stored before the clock was set back, which now seems to end in a year.
    fStore->setObject(fNow.addDays(365), sPrefOperatorPinLockedUntil);
    EXPECT_EQ(guard().lockSecondsLeft(), 60);
    // The shortened end has to be fixed at the first reading. Cutting the remainder to 60 on each
    // call would still show 60 now, and would go on doing so for most of the year.
    fNow = fNow.addSecs(60);
    EXPECT_EQ(guard().lockSecondsLeft(), 0);
    EXPECT_EQ(guard().attempt(QStringLiteral("2468")), OperatorPinGuard::Result::Granted);
}

TEST_F(OperatorPinGuardTest, AnUnreadableStoredHashIsAPinNothingOpens)
{
    // Has the four parts but cannot be parsed. It must still count as a set PIN, or a damaged hash
    // would leave the station without one.
    fStore->setObject(QStringLiteral("pbkdf2-sha256$1$x$y"), sPrefOperatorPinHash);
    EXPECT_TRUE(guard().pinIsSet());
    // The stored text is tried as a PIN too, so that a plain comparison of the two would be
    // noticed.
    for (const char *pin : {"2468", "1", "pbkdf2-sha256$1$x$y"}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(guard().attempt(QString::fromLatin1(pin)), OperatorPinGuard::Result::Refused);
    }
}

TEST_F(OperatorPinGuardTest, AnyStoredValueButTheHashIsAPinNothingOpensAndOnlyNoneIsNoPin)
{
    using StoredPinValues::Expect;
    for (const StoredPinValues::Case &c : StoredPinValues::cases()) {
        SCOPED_TRACE(c.name);
        // As another program (quil-defaults write, an editor) left the file.
        ASSERT_TRUE(PropertyListFile::write(StoredPinValues::settingsWith(c.stored), path()));
        // Opened only after the file is written, so the value comes in by loading and not through
        // setObject(). The fixture's own store takes no part here.
        SettingsStore store(path());
        DiagnosticCapture capture;
        // NoPin maps to None and Opens to Set; whatever is left is a stored value that no PIN
        // opens, hence Unreadable.
        const OperatorPinGuard::State expected =
            c.expect == Expect::NoPin   ? OperatorPinGuard::State::None
            : c.expect == Expect::Opens ? OperatorPinGuard::State::Set
                                        : OperatorPinGuard::State::Unreadable;
        EXPECT_EQ(guard(store).state(), expected);
        EXPECT_EQ(guard(store).pinIsSet(), c.expect != Expect::NoPin);
        // With no PIN there is nothing to attempt or to recover from, so the rest of the loop does
        // not apply.
        if (c.expect == Expect::NoPin)
            continue;
        EXPECT_EQ(guard(store).attempt(QStringLiteral("1111")), OperatorPinGuard::Result::Refused);
        // This is at most the second failure, well below the five that lock, so the answer here is
        // never Locked.
        EXPECT_EQ(guard(store).attempt(StoredPinValues::kPinOfTheHash),
                  c.expect == Expect::Opens ? OperatorPinGuard::Result::Granted
                                            : OperatorPinGuard::Result::Refused);
        // The message has to appear for an unreadable value and must stay away for a good hash,
        // even though a wrong PIN was just tried against it.
        EXPECT_EQ(capture.contains(QStringLiteral("the stored hash is not readable")),
                  c.expect == Expect::OpensNever);
        // Setting the PIN again, or removing it, recovers from any of them.
        ASSERT_TRUE(guard(store).setPin(QStringLiteral("97531"), 1000));
        EXPECT_EQ(guard(store).state(), OperatorPinGuard::State::Set);
        EXPECT_EQ(guard(store).attempt(QStringLiteral("97531")), OperatorPinGuard::Result::Granted);
        guard(store).removePin();
        EXPECT_EQ(guard(store).state(), OperatorPinGuard::State::None);
    }
}

TEST_F(OperatorPinGuardTest, SettingAndRemovingThePinClearTheLock)
{
    EXPECT_FALSE(guard().pinIsSet());
    // Two digits are too few. The call reports failure and stores nothing, so the prompt still
    // counts as having no PIN.
    EXPECT_FALSE(guard().setPin(QStringLiteral("12"), 1000));
    EXPECT_FALSE(guard().pinIsSet());
    ASSERT_TRUE(guard().setPin(QStringLiteral("2468"), 1000));
    for (int i = 0; i < OperatorPinGuard::kMaxFailures; ++i)
        guard().attempt(QStringLiteral("1111"));
    // Makes sure there is a lock to clear; without it the zero expected below would prove nothing.
    ASSERT_GT(guard().lockSecondsLeft(), 0);
    ASSERT_TRUE(guard().setPin(QStringLiteral("97531"), 1000));
    // The clock has not moved since the lock, so only setting the new PIN can have ended it.
    EXPECT_EQ(guard().lockSecondsLeft(), 0);
    EXPECT_EQ(guard().attempt(QStringLiteral("97531")), OperatorPinGuard::Result::Granted);
    guard().removePin();
    EXPECT_FALSE(guard().pinIsSet());
    // The entry itself must be gone. A value left in its place could be taken for a PIN that
    // nothing opens.
    EXPECT_FALSE(fStore->objectForKey(sPrefOperatorPinHash).isValid());
}

} // namespace
