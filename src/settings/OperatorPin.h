#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class SettingsStore;

// The operator PIN of the kiosk, kept only as a salted, slow hash in one settings text:
//   "pbkdf2-sha256$ITERATIONS$SALT$HASH"
// (PBKDF2-HMAC-SHA256; SALT and HASH in standard Base64 with padding; HASH 32 bytes). The PIN
// itself is never stored, logged or shown.
namespace OperatorPin {

inline constexpr int kDefaultIterations = 600000;
// The iteration counts a stored text may name; anything else is refused as tampered with.
inline constexpr int kMinIterations = 1000;
inline constexpr int kMaxIterations = 10000000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kMinSaltBytes = 8;
inline constexpr int kMaxSaltBytes = 64;
inline constexpr int kHashBytes = 32;
// A PIN is 4 to 12 digits 0-9.
inline constexpr int kMinDigits = 4;
inline constexpr int kMaxDigits = 12;

struct Stored
{
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool isWellFormedPin(const QString &pin);
// The parts of a stored text, or nothing when it is not one this station writes.
std::optional<Stored> parse(const QString &stored);
QString format(const Stored &stored);
// PBKDF2-HMAC-SHA256 of the PIN's UTF-8 bytes: kHashBytes bytes, or empty when the parameters
// are out of range.
QByteArray derive(const QString &pin, const QByteArray &salt, int iterations);
// The stored text for pin with a fresh random salt, or empty text when pin is not well formed
// (or no random bytes could be had).
QString make(const QString &pin, int iterations = kDefaultIterations);
QString make(const QString &pin, const QByteArray &salt, int iterations);
// True only when stored is well formed and pin hashes to it (compared in constant time).
bool verify(const QString &pin, const QString &stored);

} // namespace OperatorPin

// The attempts at the operator PIN: five wrong PINs in a row lock the prompt for a minute. The
// count and the end of the lock live in the settings, so a restart neither resets the count nor
// lifts the lock.
class OperatorPinGuard
{
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kLockSeconds = 60;

    // The time is the station's clock (Clock::now()).
    explicit OperatorPinGuard(SettingsStore &store);

    // What "prefOperatorPinHash" holds. Only an absent key is no PIN: any value there that is
    // not a well-formed stored text (an empty or damaged text, data, a number, a container) is a
    // PIN that nothing opens, until the PIN is set again or removed (quil-defaults set-pin,
    // remove-pin).
    enum class State { None, Set, Unreadable };
    State state() const;
    // A PIN is set: the state is not None. Every guard of the operator's actions asks this.
    bool pinIsSet() const;
    // Whole seconds until the prompt takes PINs again, 0 when it does now. A lock that ends
    // further ahead than a lock lasts (the clock was set back) is taken to start now.
    int lockSecondsLeft();
    // Wrong PINs that are still allowed before the lock.
    int attemptsLeft() const;

    enum class Result { Granted, Refused, Locked };
    // Checks pin unless the prompt is locked; a wrong PIN counts, the right one clears the
    // count.
    Result attempt(const QString &pin);

    // Stores the hash of pin (false when it is not well formed) and clears the count and lock.
    bool setPin(const QString &pin, int iterations = OperatorPin::kDefaultIterations);
    void removePin();

private:
    QDateTime now() const;
    void clearFailures();

    SettingsStore &fStore;
};
