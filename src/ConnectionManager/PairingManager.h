#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace zuvo {

// The short-lived pairing session. On the source it holds a random 256-bit session key, the
// six-digit code derived from it and the transfer key derived from that; on the destination
// only the session's timing and confirmations. A session expires when its 60-second window ends
// (on a clock that counts through system sleep) unless both confirmations were recorded, or at
// once after three failed pairing attempts. An attempt takes its share of the three as its proof
// arrives, before it is answered, so however many arrive at once no more than three are ever
// answered. Failed attempts count across sessions until reset(): a new code gives no one more
// guesses. The key and the code are never logged.
class PairingManager : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kSessionLifetime{60};
    static constexpr int kMaxFailedAttempts = 3;

    struct Session {
        QByteArray key;
        QString code;
    };

    explicit PairingManager(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~PairingManager() override;

    const std::optional<QByteArray>& sessionKey() const { return m_sessionKey; }
    const std::optional<QString>& pairingCode() const { return m_pairingCode; }
    const std::optional<QDateTime>& expiresAt() const { return m_expiresAt; }
    bool isLocallyConfirmed() const { return m_isLocallyConfirmed; }
    bool isRemotelyConfirmed() const { return m_isRemotelyConfirmed; }
    bool isExpired() const { return m_isExpired; }
    int failedAttempts() const { return m_failedAttempts; }
    // Seconds until expiry, never below 0; 0 without a session and once expired.
    double secondsRemaining() const;

    // Source: a new session with a fresh key and its code.
    Session generateSession();
    // Destination: a new session for the chosen source; the text is kept as given.
    void acceptPeerCode(const QString& code);
    // The running session's window ends `length` from now (at most a full window); nothing
    // without a session or once it has expired. The destination starts its own as its connection
    // is ready, and follows the time the source says it has left.
    void restartWindow(std::chrono::nanoseconds length = kSessionLifetime);
    // Source: the session ended unpaired and the next begins with the next destination to
    // connect: the key, the code and the window go, the failed attempts stay.
    void endSession();
    // Both are ignored once the session has expired.
    void confirmLocally();
    void confirmRemotely();
    // Source: one failed pairing attempt; the third ends the session. Once both confirmations
    // are recorded nothing counts any more.
    void recordFailedAttempt();
    // Whether the source may still take a pairing attempt on this session.
    bool acceptsAttempts() const;
    // The failed attempts have used up what this pairing allows; only reset() gives new ones.
    bool isExhausted() const { return m_failedAttempts >= kMaxFailedAttempts; }

    // Source: a pairing proof arrived and takes one of the attempts left, before it is answered.
    // Nothing, taking nothing, when the session takes no attempt now or the failed attempts and
    // those under way leave none.
    struct Attempt {
        quint64 pairing = 0;
    };
    std::optional<Attempt> takeAttempt();
    // The attempt ended: a failed one counts as recordFailedAttempt() does, one that paired gives
    // its share back. An attempt taken before a reset() changes nothing.
    void endAttempt(const Attempt& attempt, bool failed);
    // The attempts whose proof arrived and whose end has not yet come.
    int attemptsUnderWay() const { return m_attemptsUnderWay; }
    // No attempt is left: failed ones and those under way have taken all three.
    bool hasNoAttemptLeft() const { return m_failedAttempts + m_attemptsUnderWay >= kMaxFailedAttempts; }
    void reset();

    // HKDF-SHA256 of the session key; nothing without one (a destination never has one).
    std::optional<QByteArray> deriveTransferKey() const;

    // The six digits of a key: its first 24 bits, big-endian, shifted right by 4, modulo 10^6.
    static QString deriveCodeFromKey(const QByteArray& key);

Q_SIGNALS:
    void sessionKeyChanged();
    void pairingCodeChanged();
    void expiresAtChanged();
    void isLocallyConfirmedChanged();
    void isRemotelyConfirmedChanged();
    void isExpiredChanged();
    void failedAttemptsChanged();

private:
    void startExpiryTimer(std::chrono::nanoseconds length);
    static QCoro::Task<> runExpiryTimer(QPointer<PairingManager> self, Clock& clock, quint64 generation,
                                        std::chrono::nanoseconds deadline);
    void expire();
    void markExpired();
    void setSessionKey(std::optional<QByteArray> key);
    void setPairingCode(std::optional<QString> code);
    void setExpiresAt(std::optional<QDateTime> at);
    void setLocallyConfirmed(bool value);
    void setRemotelyConfirmed(bool value);
    void setExpired(bool value);
    void setFailedAttempts(int count);

    Clock& m_clock;
    std::optional<QByteArray> m_sessionKey;
    std::optional<QString> m_pairingCode;
    std::optional<QDateTime> m_expiresAt;
    bool m_isLocallyConfirmed = false;
    bool m_isRemotelyConfirmed = false;
    bool m_isExpired = false;
    int m_failedAttempts = 0;
    int m_attemptsUnderWay = 0;
    // Rises with every reset(): attempts taken before belong to no pairing now.
    quint64 m_pairing = 0;
    // The monotonic deadline behind expiresAt, and the session generation that a running
    // expiry task belongs to: a new session or a reset makes older tasks inert.
    std::chrono::nanoseconds m_deadline{0};
    quint64 m_generation = 0;
};

} // namespace zuvo
