#pragma once

#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/PairingManager.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// The pairing exchange on a fresh TLS connection: SPAKE2 keyed by the six-digit code and bound
// to the SHA-256 fingerprints of both certificates of this connection. The code itself never
// travels.
//
//   destination → "pairingConfirm"  {"pA"}
//   source      → "pairingResponse" {"pB", "confirmB", "secondsRemaining"}   (or "error" "pairing_failed")
//   destination → "pairingFinish"   {"confirmA"}
//
// Frames carry an empty transfer identifier and sequence number 0; payloads are compact JSON
// with base64 binary fields. "secondsRemaining" (the source's session time left, a number) is
// optional: a destination without it keeps its own count, and one that does not know it ignores
// it.
class PairingExchange {
public:
    enum class Outcome {
        // Both sides proved the same code on this connection.
        paired,
        // The proofs did not match: a wrong code, or someone in the middle. The connection must
        // be closed.
        mismatch,
        // The source refused the attempt: its session expired.
        refused,
        // The source refused the attempt: its session has taken its failed attempts.
        exhausted,
        // The first frame was not a pairing request, or the connection ended before one came;
        // nothing was attempted.
        unexpectedFrame,
        // Source: the destination said, in place of a pairing request, that its user ended the
        // session; nothing was attempted.
        ended,
        // Destination: the connection ended before the source answered, so nothing was
        // attempted; a new connection may send the same proof.
        unanswered,
    };

    // The refusal's text says why: the pairingAttemptsUsed text when the session took its failed
    // attempts, else the pairingExpired one; a peer that does not know the first takes any
    // refusal for the window closing.
    static constexpr const char* kRefusalCode = "pairing_failed";
    // The "error" frame's code with which either side, while they wait to pair, says that its
    // user ended the session (cancelled, started over, went back or quit); one that does not know
    // it takes it for no pairing frame.
    static constexpr const char* kEndedCode = "pairing_ended";

    // Destination: proves `code`. On `paired` the caller records both confirmations. When the
    // source's answer says how long its session has left, `pairing`'s window follows it, so both
    // sides count down to the same moment. Failures of the connection after the source answered
    // propagate as its errors.
    static QCoro::Task<Outcome> runDestination(std::shared_ptr<TransferConnection> connection, QString code,
                                               QByteArray destinationFingerprint, QByteArray sourceFingerprint,
                                               QPointer<PairingManager> pairing = nullptr);

    // Source: answers one attempt with `secret`, or with the code of `pairing`'s session when
    // there is none. The attempt takes its share of the session's attempts as the destination's
    // pairing frame arrives, and `begun` is told then. On `paired` the caller records both
    // confirmations; a wrong proof or a connection that ends mid-attempt records a failed
    // attempt; once the session has expired (`refused`), or its failed attempts and those under
    // way leave none (`exhausted`), the proof is refused unanswered. A destination that says its
    // user ended the session, in place of its pairing frame, is `ended`. Never throws for the
    // connection's failures.
    static QCoro::Task<Outcome> runSource(std::shared_ptr<TransferConnection> connection,
                                          QPointer<PairingManager> pairing, QByteArray destinationFingerprint,
                                          QByteArray sourceFingerprint, std::optional<QString> secret = std::nullopt,
                                          std::function<void()> begun = {});

    // Source: tells the destination that the session takes no more attempts, `why` saying
    // whether its window closed (pairingExpired) or it took its failed attempts
    // (pairingAttemptsUsed): an "error" frame with kRefusalCode and the text of `why`. Failures
    // of the connection propagate.
    static QCoro::Task<> refuse(std::shared_ptr<TransferConnection> connection,
                                ConnectionError why = ConnectionError::pairingExpired());

    // Tells the other side, waiting to pair, that this side's user ended the session: the source
    // to a destination, or a destination that has not sent its pairing frame to its source.
    // Failures of the connection propagate.
    static QCoro::Task<> endSession(std::shared_ptr<TransferConnection> connection);

    // Destination: what a frame from the source that came while no attempt ran means: the
    // session's window closed (pairingExpired), it took its failed attempts
    // (pairingAttemptsUsed), or the source ended it (peerEndedSession). Nothing for any other
    // frame.
    static std::optional<ConnectionError> departure(const ReceivedMessage& frame);

    // SHA-256 of a certificate's DER bytes.
    static QByteArray fingerprint(const QByteArray& certificateDer);
};

} // namespace zuvo
