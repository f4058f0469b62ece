#pragma once

#include "ConnectionManager/TlsParameters.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QHostAddress>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// The one framed TLS connection between the two machines, on the thread's event loop.
//
// A session is made unstarted, either for an outgoing connection or around a socket a listener
// accepted; connect() runs the TCP connect (outgoing) and the TLS handshake, in which the
// parameters' verify rule decides on the peer's certificate. Frames are then sent whole and
// read with exact-length reads, so no bytes of the next frame are taken early.
//
// A peer that goes silent for good (switched off, or the network cut) is noticed within the
// parameters' dead-peer limit on both sides, by the socket's keep-alive probes and its time-out
// for unacknowledged bytes; and a reply the owner says is owed (expectReplyWithin) must come in
// time. Either way the connection is lost. A peer that is slow, not gone (its program busy or
// stopped, so that it reads nothing and its receive window stays shut), is kept for as long as
// its system acknowledges the probes of that window.
//
// Failures: connect() fails with NetworkError when the connection or the handshake fails and
// with TransferError::connectionCancelled when disconnect() is called or the session is
// destroyed while it waits. A receive fails with peerEnded when the peer closed the connection
// between frames as a program does when its user ends the session, with connectionLost when the
// peer closed it otherwise or is gone (the link failed, or an owed reply did not come), with the
// frame reader's errors on a malformed frame (an oversized payload, or a header beyond the frame
// limit, also closes the connection), and with NetworkError on a TLS or other socket failure,
// after which isConnected() is false. Operations still waiting when the owner disconnects or
// destroys the session fail with connectionCancelled; they resume from the event loop, never
// into the destroyed session.
class TransferSession final : public TransferConnection {
public:
    // An outgoing connection to `address`:`port`; nothing happens until connect().
    TransferSession(const QHostAddress& address, quint16 port, TlsParameters parameters);
    // A connected TCP socket that a listener accepted; connect() runs the listening side of the
    // handshake. The session owns the descriptor.
    TransferSession(qintptr acceptedSocket, TlsParameters parameters);
    ~TransferSession() override;
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // Returns once the connection is ready; called once per session.
    QCoro::Task<> connect();

    bool isConnected() const override;
    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload = {}) override;
    QCoro::Task<ReceivedMessage> receiveMessage() override;
    void disconnect() override;

    // The DER of the certificate the peer presented in the handshake, once connected.
    std::optional<QByteArray> peerCertificate() const;
    // The address at the other end: the one connected to, or the one an accepted connection
    // came from (null when the system could not tell).
    QHostAddress peerAddress() const;
    // This machine's address of the connection; null before it is made.
    QHostAddress localAddress() const;

    // While the peer is not trusted, bounds every header and payload it sends, on top of each
    // kind's own bound; a larger one fails the receive and closes the session (see FrameReader).
    void setFrameLimit(std::optional<std::uint32_t> limit);

    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) override;
    void limitPayload(MessageType type, std::optional<std::uint32_t> limit) override;

    // How the connection ended when this side did not end it: the peer closed it as a program
    // does when its user leaves or quits (TLS's closing alert), or it was lost (the peer closed
    // it without that alert, as a killed one does, the link failed, or an owed reply did not
    // come).
    enum class End { peerClosed, lost };
    // Told once, as the connection ends other than by disconnect() or the session's destruction,
    // before any waiting operation hears it. Frames read ahead stay for the receives. A session
    // that has already ended tells nothing.
    void whenEnded(std::function<void(End)> told);

private:
    class Channel;
    std::unique_ptr<Channel> d;
};

} // namespace zuvo
