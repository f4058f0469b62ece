#pragma once

#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/TransferSession.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <memory>

namespace zuvo::test {

// Two TLS sessions over a loopback TCP connection: the side that listened and the side that
// connected, with the outcome of each side's connect().
struct LoopbackOutcome {
    std::shared_ptr<TransferSession> listening;
    std::shared_ptr<TransferSession> connecting;
    std::exception_ptr listeningError;
    std::exception_ptr connectingError;

    bool bothConnected() const { return !listeningError && !connectingError; }
};

// Listens on 127.0.0.1 with the parameters of `listenerSide`, connects with those of
// `connectorSide`, and awaits both handshakes. The managers' verify rules decide as they would
// between two machines.
// `deadPeerLimit`, when given, replaces the product's on both sides.
QCoro::Task<LoopbackOutcome> connectOverLoopback(CertificateManager& listenerSide, CertificateManager& connectorSide,
                                                 std::optional<std::chrono::seconds> deadPeerLimit = std::nullopt);

// A connected pair with fresh identities on both sides, for tests that need a working
// connection: `source` listened (as the source machine does), `destination` connected.
class LoopbackTlsPair {
public:
    // Opens the pair; ok() tells whether both sides connected.
    explicit LoopbackTlsPair(std::optional<std::chrono::seconds> deadPeerLimit = std::nullopt);

    bool ok() const { return source && destination; }

    CertificateManager sourceCertificates;
    CertificateManager destinationCertificates;
    std::shared_ptr<TransferSession> source;
    std::shared_ptr<TransferSession> destination;
};

} // namespace zuvo::test
