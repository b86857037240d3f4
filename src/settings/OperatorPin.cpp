#include "settings/OperatorPin.h"

#include "logging/Clock.h"
#include "logging/Diagnostics.h"
#include "settings/Preferences.h"
#include "settings/SettingsStore.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace OperatorPin {

namespace {

const QString kAlgorithm = QStringLiteral("pbkdf2-sha256");
const QChar kSeparator = QLatin1Char('$');

std::optional<QByteArray> strictBase64(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != text.toLatin1())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<int> strictIterations(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int n = text.toInt();
    if (n < kMinIterations || n > kMaxIterations || text.startsWith(QLatin1Char('0')))
        return std::nullopt;
    return n;
}

} // namespace

bool isWellFormedPin(const QString &pin)
{
    if (pin.size() < kMinDigits || pin.size() > kMaxDigits)
        return false;
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<Stored> parse(const QString &stored)
{
    const QStringList parts = stored.split(kSeparator);
    if (parts.size() != 4 || parts.at(0) != kAlgorithm)
        return std::nullopt;
    const std::optional<int> iterations = strictIterations(parts.at(1));
    const std::optional<QByteArray> salt = strictBase64(parts.at(2));
    const std::optional<QByteArray> hash = strictBase64(parts.at(3));
    if (!iterations || !salt || !hash || salt->size() < kMinSaltBytes ||
        salt->size() > kMaxSaltBytes || hash->size() != kHashBytes)
        return std::nullopt;
    return Stored{*iterations, *salt, *hash};
}

QString format(const Stored &stored)
{
    return QStringList{kAlgorithm, QString::number(stored.iterations),
                       QString::fromLatin1(stored.salt.toBase64()),
                       QString::fromLatin1(stored.hash.toBase64())}
        .join(kSeparator);
}

QByteArray derive(const QString &pin, const QByteArray &salt, int iterations)
{
    if (iterations < kMinIterations || iterations > kMaxIterations || salt.size() < kMinSaltBytes ||
        salt.size() > kMaxSaltBytes)
        return {};
    const QByteArray secret = pin.toUtf8();
    QByteArray out(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     kHashBytes, reinterpret_cast<unsigned char *>(out.data()));
    return ok == 1 ? out : QByteArray();
}

QString make(const QString &pin, const QByteArray &salt, int iterations)
{
    if (!isWellFormedPin(pin))
        return {};
    const QByteArray hash = derive(pin, salt, iterations);
    if (hash.isEmpty())
        return {};
    return format({iterations, salt, hash});
}

QString make(const QString &pin, int iterations)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        return {};
    return make(pin, salt, iterations);
}

bool verify(const QString &pin, const QString &stored)
{
    const std::optional<Stored> parts = parse(stored);
    if (!parts || !isWellFormedPin(pin))
        return false;
    const QByteArray hash = derive(pin, parts->salt, parts->iterations);
    return hash.size() == kHashBytes &&
           CRYPTO_memcmp(hash.constData(), parts->hash.constData(), kHashBytes) == 0;
}

} // namespace OperatorPin

OperatorPinGuard::OperatorPinGuard(SettingsStore &store)
    : fStore(store)
{
}

QDateTime OperatorPinGuard::now() const
{
    return Clock::now().toUTC();
}

OperatorPinGuard::State OperatorPinGuard::state() const
{
    const QVariant stored = fStore.objectForKey(sPrefOperatorPinHash);
    if (!stored.isValid())
        return State::None;
    // Only a text is read: a number or data is not turned into one.
    if (stored.typeId() == QMetaType::QString && OperatorPin::parse(stored.toString()))
        return State::Set;
    return State::Unreadable;
}

bool OperatorPinGuard::pinIsSet() const
{
    return state() != State::None;
}

int OperatorPinGuard::lockSecondsLeft()
{
    const QVariant until = fStore.objectForKey(sPrefOperatorPinLockedUntil);
    if (until.typeId() != QMetaType::QDateTime)
        return 0;
    const QDateTime current = now();
    qint64 ms = current.msecsTo(until.toDateTime());
    if (ms <= 0)
        return 0;
    if (ms > qint64(kLockSeconds) * 1000) {
        fStore.setObject(current.addSecs(kLockSeconds), sPrefOperatorPinLockedUntil);
        fStore.synchronizeSoon();
        ms = qint64(kLockSeconds) * 1000;
    }
    return static_cast<int>((ms + 999) / 1000);
}

int OperatorPinGuard::attemptsLeft() const
{
    const qlonglong failures = fStore.integerForKey(sPrefOperatorPinFailures);
    return static_cast<int>(kMaxFailures - std::clamp<qlonglong>(failures, 0, kMaxFailures - 1));
}

void OperatorPinGuard::clearFailures()
{
    fStore.removeObjectForKey(sPrefOperatorPinFailures);
    fStore.removeObjectForKey(sPrefOperatorPinLockedUntil);
}

OperatorPinGuard::Result OperatorPinGuard::attempt(const QString &pin)
{
    if (lockSecondsLeft() > 0)
        return Result::Locked;
    const State current = state();
    if (current == State::Unreadable)
        diagWarning(
            QStringLiteral("Operator PIN: the stored hash is not readable; set the PIN again "
                           "(quil-defaults set-pin)"));
    if (current == State::Set &&
        OperatorPin::verify(pin, fStore.objectForKey(sPrefOperatorPinHash).toString())) {
        clearFailures();
        fStore.synchronizeSoon();
        diag(QStringLiteral("Operator PIN accepted"));
        return Result::Granted;
    }
    const int failures = kMaxFailures - attemptsLeft() + 1;
    if (failures >= kMaxFailures) {
        fStore.removeObjectForKey(sPrefOperatorPinFailures);
        fStore.setObject(now().addSecs(kLockSeconds), sPrefOperatorPinLockedUntil);
        diagWarning(
            QStringLiteral("Operator PIN refused: %1 wrong PINs, the prompt is locked for %2 s")
                .arg(kMaxFailures)
                .arg(kLockSeconds));
    } else {
        fStore.setInteger(failures, sPrefOperatorPinFailures);
        diagWarning(
            QStringLiteral("Operator PIN refused (%1 of %2)").arg(failures).arg(kMaxFailures));
    }
    fStore.synchronizeSoon();
    return failures >= kMaxFailures ? Result::Locked : Result::Refused;
}

bool OperatorPinGuard::setPin(const QString &pin, int iterations)
{
    const QString stored = OperatorPin::make(pin, iterations);
    if (stored.isEmpty())
        return false;
    fStore.setObject(stored, sPrefOperatorPinHash);
    clearFailures();
    fStore.synchronizeSoon();
    diag(QStringLiteral("Operator PIN set"));
    return true;
}

void OperatorPinGuard::removePin()
{
    fStore.removeObjectForKey(sPrefOperatorPinHash);
    clearFailures();
    fStore.synchronizeSoon();
    diag(QStringLiteral("Operator PIN removed"));
}
