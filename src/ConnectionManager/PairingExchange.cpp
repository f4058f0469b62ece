/*
 * Runs one SPAKE2 pairing attempt over a TransferConnection, from either side. runDestination
 * sends its share, reads the source's share with its confirmation and time left, then sends its
 * own confirmation. runSource reads the share, takes an attempt from the PairingManager, answers,
 * and checks the finishing confirmation before ending the attempt. Both sides build SPAKE2 from
 * the code's UTF-8 bytes and the two fingerprints in the same order, so a different code or
 * certificate makes the confirmations disagree. refuse, endSession and departure write and read
 * the error frames that stand for a refusal or an ended session.
 */
#include "ConnectionManager/PairingExchange.h"

#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/PairingLog.h"
#include "ConnectionManager/PairingSpake.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Transfer/Wire/TransferError.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>

namespace zuvo {

namespace {

// Byte-for-byte copies between Qt's buffer type and the one the SPAKE2 code takes.
SpakeBytes bytes(const QByteArray& data)
{
    return SpakeBytes(data.begin(), data.end());
}

QByteArray qbytes(const SpakeBytes& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

// The header of every pairing frame: an empty transfer id and sequence 0. A payload size is set
// only when there is a payload, so control frames leave it at its default.
MessageHeader header(MessageType type, qsizetype payloadSize = 0)
{
    MessageHeader h;
    h.type = type;
    h.transferID = QString();
    h.sequenceNumber = 0;
    if (payloadSize > 0)
        h.payloadSize = std::uint32_t(payloadSize);
    return h;
}

constexpr const char* kSecondsRemainingKey = "secondsRemaining";

// Each field goes through json::Writer, which writes binary values in the wire's encoding;
// runSource adds a number to this object before dumping it.
Json fieldsJson(std::initializer_list<std::pair<const char*, QByteArray>> fields)
{
    Json json = Json::object();
    json::Writer writer(json);
    for (const auto& [key, value] : fields)
        writer.put(key, value);
    return json;
}

QByteArray payload(std::initializer_list<std::pair<const char*, QByteArray>> fields)
{
    return json::dump(fieldsJson(fields));
}

// A binary field of a pairing payload; nothing when the payload is missing or malformed.
std::optional<QByteArray> field(const std::optional<QByteArray>& payload, const char* key)
{
    if (!payload)
        return std::nullopt;
    try {
        // Any JsonError from parsing or reading the field gives nothing.
        const Json json = json::parse(*payload);
        QByteArray value;
        json::Reader(json).get(key, value);
        return value;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// The source's time left as its answer states it; nothing when it is absent or not a number of
// seconds.
std::optional<std::chrono::nanoseconds> secondsRemaining(const std::optional<QByteArray>& payload)
{
    if (!payload)
        return std::nullopt;
    try {
        std::optional<double> seconds;
        json::Reader(json::parse(*payload)).get(kSecondsRemainingKey, seconds);
        // NaN, infinity and negative numbers give nothing. A value larger than kSessionLifetime is
        // cut down to it, so the source cannot stretch this side's window past a full session.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(std::min(*seconds, double(PairingManager::kSessionLifetime.count()))));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Why the source refused, as its refusal's text says; the window closing for any other text.
ConnectionError refusalReason(const ReceivedMessage& refusal)
{
    const ConnectionError attemptsUsed = ConnectionError::pairingAttemptsUsed();
    return refusal.header.errorMessage == attemptsUsed.description() ? attemptsUsed : ConnectionError::pairingExpired();
}

} // namespace

QCoro::Task<> PairingExchange::refuse(std::shared_ptr<TransferConnection> connection, ConnectionError why)
{
    MessageHeader refusal = header(MessageType::error);
    refusal.errorCode = QString::fromLatin1(kRefusalCode);
    refusal.errorMessage = why.description();
    co_await connection->send(refusal);
}

QCoro::Task<> PairingExchange::endSession(std::shared_ptr<TransferConnection> connection)
{
    MessageHeader ending = header(MessageType::error);
    ending.errorCode = QString::fromLatin1(kEndedCode);
    ending.errorMessage = ConnectionError::peerEndedSession().description();
    co_await connection->send(ending);
}

std::optional<ConnectionError> PairingExchange::departure(const ReceivedMessage& frame)
{
    if (frame.header.type != MessageType::error)
        return std::nullopt;
    if (frame.header.errorCode == QLatin1String(kRefusalCode))
        return refusalReason(frame);
    if (frame.header.errorCode == QLatin1String(kEndedCode))
        return ConnectionError::peerEndedSession();
    return std::nullopt;
}

QByteArray PairingExchange::fingerprint(const QByteArray& certificateDer)
{
    return QCryptographicHash::hash(certificateDer, QCryptographicHash::Sha256);
}

QCoro::Task<PairingExchange::Outcome> PairingExchange::runDestination(std::shared_ptr<TransferConnection> connection,
                                                                      QString code, QByteArray destinationFingerprint,
                                                                      QByteArray sourceFingerprint,
                                                                      QPointer<PairingManager> pairing)
{
    // Uses the same conversion as runSource, so a code typed with the same characters gives the
    // same password bytes.
    const QByteArray password = code.toUtf8();
    // This side is role A and the source is role B. Both pass the destination fingerprint first
    // and then the source's, so each SPAKE2 binds the same pair.
    auto spake = makePairingSpake2(Spake2::Role::A, std::string_view(password.constData(), size_t(password.size())),
                                   bytes(destinationFingerprint), bytes(sourceFingerprint));
    const QByteArray request = payload({{"pA", qbytes(spake->share())}});
    ReceivedMessage answer;
    try {
        // Only this send and the first receive are guarded. A failure here means the source never
        // answered, so the outcome lets the caller retry the proof on a new connection.
        co_await connection->send(header(MessageType::pairingConfirm, request.size()), request);
        answer = co_await connection->receiveMessage();
    } catch (const std::exception& error) {
        qCWarning(lcPairing, "The connection ended before the source answered: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
        co_return Outcome::unanswered;
    }
    // Any refusal text other than the attempts-used one maps to refused, through refusalReason.
    if (answer.header.type == MessageType::error && answer.header.errorCode == QLatin1String(kRefusalCode)) {
        qCWarning(lcPairing, "The source refused the pairing attempt");
        co_return refusalReason(answer) == ConnectionError::pairingAttemptsUsed() ? Outcome::exhausted
                                                                                  : Outcome::refused;
    }
    if (answer.header.type != MessageType::pairingResponse) {
        qCCritical(lcPairing, "Expected pairingResponse, got %s",
                   Log::privateUtf8(enumToString(answer.header.type)).constData());
        co_return Outcome::mismatch;
    }
    // The window follows the source's count before the proof is checked, and only while the
    // PairingManager still exists.
    if (const auto left = secondsRemaining(answer.payload); left && pairing)
        pairing->restartWindow(*left);
    const auto pB = field(answer.payload, "pB");
    const auto confirmB = field(answer.payload, "confirmB");
    // The order matters: the peer's share must be accepted before its confirmation can be
    // verified, and a missing field stops the check before the SPAKE2 state is touched.
    if (!pB || !confirmB || !spake->receivePeerShare(bytes(*pB)) || !spake->verifyPeerConfirmation(bytes(*confirmB))) {
        qCWarning(lcPairing, "The source's pairing proof did not match");
        co_return Outcome::mismatch;
    }
    const QByteArray finish = payload({{"confirmA", qbytes(spake->confirmation())}});
    // This send is unguarded, so a failure throws rather than returning an outcome; the source
    // then sees the connection end mid-attempt.
    co_await connection->send(header(MessageType::pairingFinish, finish.size()), finish);
    qCInfo(lcPairing, "Pairing proof accepted by this side; sent pairingFinish");
    co_return Outcome::paired;
}

QCoro::Task<PairingExchange::Outcome> PairingExchange::runSource(std::shared_ptr<TransferConnection> connection,
                                                                 QPointer<PairingManager> pairing,
                                                                 QByteArray destinationFingerprint,
                                                                 QByteArray sourceFingerprint,
                                                                 std::optional<QString> secret,
                                                                 std::function<void()> begun)
{
    ReceivedMessage request;
    try {
        // Any failure to read the first frame gives unexpectedFrame. No attempt has been taken
        // yet, so the session loses nothing.
        request = co_await connection->receiveMessage();
    } catch (const std::exception& error) {
        qCCritical(lcPairing, "Failed to receive pairingConfirm: %s",
                   Log::privateUtf8(QString::fromUtf8(error.what())).constData());
        co_return Outcome::unexpectedFrame;
    }
    // The comparison with peerEndedSession keeps a refusal code arriving here from being taken for
    // an ending; such a frame then fails the pairingConfirm check below.
    if (departure(request) == ConnectionError::peerEndedSession()) {
        qCInfo(lcPairing, "The destination's user ended the pairing session");
        co_return Outcome::ended;
    }
    if (request.header.type != MessageType::pairingConfirm) {
        qCCritical(lcPairing, "Expected pairingConfirm, got %s",
                   Log::privateUtf8(enumToString(request.header.type)).constData());
        co_return Outcome::unexpectedFrame;
    }
    // The attempt counts as its proof arrives, before anything answers it: however many proofs
    // come at once, no more are answered than the session has attempts left.
    const std::optional<PairingManager::Attempt> attempt
        = pairing && pairing->pairingCode() ? pairing->takeAttempt() : std::nullopt;
    if (!attempt) {
        // The outcome is exhausted when the manager reports isExhausted or hasNoAttemptLeft. Any
        // other reason, a missing manager included, is reported as expiry.
        const bool exhausted = pairing && (pairing->isExhausted() || pairing->hasNoAttemptLeft());
        qCWarning(lcPairing, "Refusing a pairing attempt: the session has expired or has no attempts left");
        // A refusal the connection cannot deliver is dropped; the outcome stays the same.
        try {
            // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
            QCoro::Task<> refusing = refuse(connection, exhausted ? ConnectionError::pairingAttemptsUsed()
                                                                  : ConnectionError::pairingExpired());
            co_await std::move(refusing);
        } catch (const std::exception&) {
        }
        co_return exhausted ? Outcome::exhausted : Outcome::refused;
    }
    if (begun)
        begun();
    // Ends the taken attempt as failed, if the manager still exists, and yields mismatch. It
    // captures locals by reference, so it runs only within this coroutine frame.
    const auto failed = [&pairing, &attempt] {
        if (pairing)
            pairing->endAttempt(*attempt, true);
        return Outcome::mismatch;
    };

    const QByteArray password = secret.value_or(*pairing->pairingCode()).toUtf8();
    auto spake = makePairingSpake2(Spake2::Role::B, std::string_view(password.constData(), size_t(password.size())),
                                   bytes(destinationFingerprint), bytes(sourceFingerprint));
    const QByteArray pB = qbytes(spake->share());
    const auto pA = field(request.payload, "pA");
    // A missing or rejected share fails the attempt at once, without any answer to the
    // destination.
    if (!pA || !spake->receivePeerShare(bytes(*pA))) {
        qCWarning(lcPairing, "The destination's pairing share was not valid");
        co_return failed();
    }

    // From here on the attempt fails unless a correct proof arrives.
    std::optional<ReceivedMessage> finish;
    try {
        Json answer = fieldsJson({{"pB", pB}, {"confirmB", qbytes(spake->confirmation())}});
        // Milliseconds are precise enough for a countdown shown in whole seconds.
        answer[kSecondsRemainingKey] = std::round(pairing->secondsRemaining() * 1000) / 1000;
        const QByteArray response = json::dump(answer);
        co_await connection->send(header(MessageType::pairingResponse, response.size()), response);
        // A failure of either call is logged and leaves finish empty. The check below treats that
        // as a wrong proof, so a failed attempt is counted.
        finish = co_await connection->receiveMessage();
    } catch (const std::exception& error) {
        qCWarning(lcPairing, "The connection ended during a pairing attempt: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    if (!pairing)
        co_return Outcome::mismatch;
    const std::optional<QByteArray> confirmA
        = finish && finish->header.type == MessageType::pairingFinish ? field(finish->payload, "confirmA") : std::nullopt;
    if (!confirmA || !spake->verifyPeerConfirmation(bytes(*confirmA))) {
        qCWarning(lcPairing, "The destination's pairing proof did not match");
        co_return failed();
    }
    // A correct proof frees its attempt before the expiry check, so an attempt that ends after
    // expiry is not left counted as under way.
    pairing->endAttempt(*attempt, false);
    if (pairing->isExpired()) {
        qCWarning(lcPairing, "A correct pairing proof arrived after the session expired");
        co_return Outcome::refused;
    }
    co_return Outcome::paired;
}

} // namespace zuvo
