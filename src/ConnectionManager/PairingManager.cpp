/*
 * Holds one pairing session: a random 32-byte key and the six-digit code derived from it, or a
 * code taken from the peer, plus confirmation flags, a failed-attempt count and an expiry
 * deadline. startExpiryTimer sets the deadline and starts a coroutine that polls the monotonic
 * clock. Each restart, endSession and reset bumps m_generation, so older timers find themselves
 * stale and stop. takeAttempt lends out attempts and endAttempt returns them; each is tagged with
 * m_pairing, so attempts from before a reset are ignored. The key is wiped whenever it is replaced
 * or the manager is destroyed.
 */
#include "ConnectionManager/PairingManager.h"

#include "Platform/PropertyUpdate.h"
#include "ConnectionManager/Hkdf.h"
#include "ConnectionManager/PairingLog.h"
#include "Platform/Log.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcPairing, "Pairing")

namespace {

constexpr int kSessionKeyBytes = 32;
constexpr std::string_view kTransferKeySalt = "org.kilp.wemadory";
constexpr std::string_view kTransferKeyInfo = "zuvo-aes256-gcm";

// The expiry checks the clock at least this often, so a sleep that the timer did not count
// (system suspend) still ends the session soon after resuming.
constexpr std::chrono::seconds kExpiryCheckInterval{1};

// Detaching first gives this object its own buffer, so the cleanse writes only there and never
// into bytes another QByteArray still shares.
void wipe(std::optional<QByteArray>& key)
{
    if (key && !key->isEmpty() && !key->isDetached())
        key->detach();
    if (key && !key->isEmpty())
        OPENSSL_cleanse(key->data(), size_t(key->size()));
}

} // namespace

PairingManager::PairingManager(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

PairingManager::~PairingManager()
{
    wipe(m_sessionKey);
}

double PairingManager::secondsRemaining() const
{
    // No deadline or an expired session reads as zero, and a deadline already past is clamped to
    // zero as well.
    if (!m_expiresAt || m_isExpired)
        return 0;
    const auto left = m_deadline - m_clock.monotonic();
    return std::max(0.0, std::chrono::duration<double>(left).count());
}

PairingManager::Session PairingManager::generateSession()
{
    QByteArray key(kSessionKeyBytes, Qt::Uninitialized);
    // Without a secure key no session can be made, so the process stops rather than going on with
    // unfilled bytes.
    if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(key.data()), kSessionKeyBytes) != 1)
        qFatal("The system's secure random source failed");
    const QString code = deriveCodeFromKey(key);

    setSessionKey(key);
    setPairingCode(code);
    setLocallyConfirmed(false);
    setRemotelyConfirmed(false);
    setExpired(false);
    startExpiryTimer(kSessionLifetime);
    qCInfo(lcPairing, "Pairing session generated, expires in %fs", double(kSessionLifetime.count()));
    return {key, code};
}

// Takes a code from the peer without making a session key of its own; the failed-attempt count is
// left as it is.
void PairingManager::acceptPeerCode(const QString& code)
{
    setPairingCode(code);
    setLocallyConfirmed(false);
    setRemotelyConfirmed(false);
    setExpired(false);
    startExpiryTimer(kSessionLifetime);
}

void PairingManager::restartWindow(std::chrono::nanoseconds length)
{
    if (!m_expiresAt || m_isExpired)
        return;
    // A length outside 0 to kSessionLifetime is clamped into that range. An absent or already
    // expired session is left alone, so a late answer cannot revive it.
    startExpiryTimer(std::clamp<std::chrono::nanoseconds>(length, std::chrono::nanoseconds{0}, kSessionLifetime));
}

void PairingManager::confirmLocally()
{
    if (m_isExpired)
        return;
    setLocallyConfirmed(true);
    qCInfo(lcPairing, "Pairing confirmed locally");
}

void PairingManager::confirmRemotely()
{
    if (m_isExpired)
        return;
    setRemotelyConfirmed(true);
    qCInfo(lcPairing, "Pairing confirmed by remote peer");
}

void PairingManager::recordFailedAttempt()
{
    // Once paired, the connections that lost the race end without costing the session anything.
    if (m_isLocallyConfirmed && m_isRemotelyConfirmed)
        return;
    setFailedAttempts(m_failedAttempts + 1);
    qCWarning(lcPairing, "Pairing attempt failed (%s of %d)",
              Log::privateUtf8(QString::number(m_failedAttempts)).constData(), kMaxFailedAttempts);
    // Reaching the limit ends the window at once instead of waiting for the timer.
    if (isExhausted() && !m_isExpired)
        markExpired();
}

bool PairingManager::acceptsAttempts() const
{
    return m_expiresAt && !m_isExpired && !isExhausted();
}

std::optional<PairingManager::Attempt> PairingManager::takeAttempt()
{
    // Refused when there is no running window, when the session has expired or is exhausted, or
    // when nothing is left for a new attempt; otherwise the count under way grows by one.
    if (!acceptsAttempts() || hasNoAttemptLeft())
        return std::nullopt;
    ++m_attemptsUnderWay;
    return Attempt{m_pairing};
}

void PairingManager::endAttempt(const Attempt& attempt, bool failed)
{
    // An attempt taken before the last reset belongs to an earlier pairing and changes nothing.
    if (attempt.pairing != m_pairing)
        return;
    m_attemptsUnderWay = std::max(0, m_attemptsUnderWay - 1);
    if (failed)
        recordFailedAttempt();
}

void PairingManager::endSession()
{
    // Whatever expiry task still runs belongs to the session that ended.
    ++m_generation;
    // Unlike reset, this leaves the failed-attempt count, the expired flag, m_pairing and the
    // attempts under way as they are.
    setSessionKey(std::nullopt);
    setPairingCode(std::nullopt);
    setExpiresAt(std::nullopt);
    setLocallyConfirmed(false);
    setRemotelyConfirmed(false);
}

void PairingManager::reset()
{
    ++m_generation;
    // Bumping m_pairing orphans every Attempt handed out so far, and the count under way restarts
    // from zero.
    ++m_pairing;
    m_attemptsUnderWay = 0;
    // The flags first: whoever hears of the session's values going finds no stale mark.
    setFailedAttempts(0);
    setExpired(false);
    setLocallyConfirmed(false);
    setRemotelyConfirmed(false);
    setSessionKey(std::nullopt);
    setPairingCode(std::nullopt);
    setExpiresAt(std::nullopt);
}

std::optional<QByteArray> PairingManager::deriveTransferKey() const
{
    if (!m_sessionKey)
        return std::nullopt;
    const std::vector<std::uint8_t> ikm(m_sessionKey->begin(), m_sessionKey->end());
    // Gives a 32-byte key. The salt and info are constant strings, so the same session key always
    // gives the same transfer key.
    std::vector<std::uint8_t> out = hkdfSha256(ikm, {kTransferKeySalt.begin(), kTransferKeySalt.end()},
                                               {kTransferKeyInfo.begin(), kTransferKeyInfo.end()}, 32);
    QByteArray key(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
    OPENSSL_cleanse(out.data(), out.size());
    return key;
}

QString PairingManager::deriveCodeFromKey(const QByteArray& key)
{
    if (key.size() < 3)
        return QStringLiteral("000000");
    const auto byte = [&](int i) { return quint32(quint8(key[i])); };
    const quint32 prefix = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    // Bytes 12 34 56 in hex give prefix 0x123456, which shifts right by four to 74565, then is
    // taken modulo a million and zero-padded to "074565".
    return QStringLiteral("%1").arg((prefix >> 4) % 1'000'000, 6, 10, QLatin1Char('0'));
}

void PairingManager::startExpiryTimer(std::chrono::nanoseconds length)
{
    // The new generation retires any timer still running for an earlier deadline.
    const quint64 generation = ++m_generation;
    m_deadline = m_clock.monotonic() + length;
    // expiresAt is wall-clock time for display; expiry itself is judged against the monotonic
    // deadline.
    setExpiresAt(m_clock.now().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()));
    runExpiryTimer(this, m_clock, generation, m_deadline);
}

QCoro::Task<> PairingManager::runExpiryTimer(QPointer<PairingManager> self, Clock& clock, quint64 generation,
                                             std::chrono::nanoseconds deadline)
{
    for (;;) {
        const auto now = clock.monotonic();
        if (now >= deadline)
            break;
        // Sleeps at most a second at a time and then rechecks, so a clock that jumped forward
        // during a suspend is noticed within a second.
        co_await clock.sleep(std::min<std::chrono::nanoseconds>(deadline - now, kExpiryCheckInterval));
        // The coroutine holds the manager only by QPointer, so it stops quietly once the manager
        // is gone or its timer has been restarted.
        if (!self || self->m_generation != generation)
            co_return;
    }
    if (self && self->m_generation == generation)
        self->expire();
}

void PairingManager::expire()
{
    // A session that both sides confirmed does not expire.
    if (m_isLocallyConfirmed && m_isRemotelyConfirmed)
        return;
    markExpired();
}

void PairingManager::markExpired()
{
    setExpired(true);
    qCCritical(lcPairing, "Pairing session expired");
}

void PairingManager::setSessionKey(std::optional<QByteArray> key)
{
    if (key == m_sessionKey)
        return;
    wipe(m_sessionKey);
    m_sessionKey = std::move(key);
    Q_EMIT sessionKeyChanged();
}

void PairingManager::setPairingCode(std::optional<QString> code)
{
    updateProperty(this, m_pairingCode, std::move(code), &PairingManager::pairingCodeChanged);
}

void PairingManager::setExpiresAt(std::optional<QDateTime> at)
{
    updateProperty(this, m_expiresAt, std::move(at), &PairingManager::expiresAtChanged);
}

void PairingManager::setLocallyConfirmed(bool value)
{
    updateProperty(this, m_isLocallyConfirmed, value, &PairingManager::isLocallyConfirmedChanged);
}

void PairingManager::setRemotelyConfirmed(bool value)
{
    updateProperty(this, m_isRemotelyConfirmed, value, &PairingManager::isRemotelyConfirmedChanged);
}

void PairingManager::setFailedAttempts(int count)
{
    updateProperty(this, m_failedAttempts, count, &PairingManager::failedAttemptsChanged);
}

void PairingManager::setExpired(bool value)
{
    updateProperty(this, m_isExpired, value, &PairingManager::isExpiredChanged);
}

} // namespace zuvo
