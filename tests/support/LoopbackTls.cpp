/*
 * Sets up a TLS session pair over loopback between two certificate managers. It records each
 * side's connect error instead of throwing.
 */
#include "support/LoopbackTls.h"

#include "ConnectionManager/TlsListener.h"
#include "Platform/Completion.h"
#include "support/RunTask.h"

#include <QHostAddress>

namespace zuvo::test {

namespace {

// An empty error means the awaited task finished without throwing.
struct Failure {
    std::exception_ptr error;
};

// Turns a thrown exception into a value, so both sides' results can be collected even when one of
// them fails.
QCoro::Task<Failure> outcomeOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}

} // namespace

QCoro::Task<LoopbackOutcome> connectOverLoopback(CertificateManager& listenerSide, CertificateManager& connectorSide,
                                                 std::optional<std::chrono::seconds> deadPeerLimit)
{
    // Both sides get the same dead-peer limit when one is given; otherwise the defaults from
    // makeTLSParameters apply.
    const auto parameters = [deadPeerLimit](CertificateManager& side, bool listening) {
        TlsParameters made = side.makeTLSParameters(listening);
        if (deadPeerLimit)
            made.setDeadPeerLimit(*deadPeerLimit);
        return made;
    };
    TlsListener listener(parameters(listenerSide, true));
    if (!listener.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on the loopback interface");
    // Filled by the listener's first accepted session.
    const Completion<std::shared_ptr<TransferSession>> accepted;
    QObject::connect(&listener, &TlsListener::sessionAccepted, &listener,
                     [accepted](std::shared_ptr<TransferSession> session) { accepted.succeed(session); });

    LoopbackOutcome out;
    out.connecting = std::make_shared<TransferSession>(QHostAddress(QHostAddress::LocalHost), listener.serverPort(),
                                                       parameters(connectorSide, false));
    // The connector's attempt is started before the accept is awaited, and its result is collected
    // last.
    auto connecting = outcomeOf(out.connecting->connect());
    out.listening = co_await accepted;
    out.listeningError = (co_await outcomeOf(out.listening->connect())).error;
    out.connectingError = (co_await std::move(connecting)).error;
    co_return out;
}

// Source takes the listening session and destination the connecting one. Both stay unset unless
// the outcome exists and bothConnected holds.
LoopbackTlsPair::LoopbackTlsPair(std::optional<std::chrono::seconds> deadPeerLimit)
{
    sourceCertificates.createEphemeralIdentity();
    destinationCertificates.createEphemeralIdentity();
    auto outcome = run(connectOverLoopback(sourceCertificates, destinationCertificates, deadPeerLimit));
    if (outcome && outcome->bothConnected()) {
        source = outcome->listening;
        destination = outcome->connecting;
    }
}

} // namespace zuvo::test
