#pragma once

#include "Transfer/LifetimeGuard.h"
#include "Transfer/Wire/MessageHeader.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace zuvo {

// The engine's end of the peer connection. Frames it builds carry the engine's transfer
// identifier and a sequence number that starts at 1 and rises by one per frame built, re-sent
// chunks included; answers to the connection manager carry 0 and leave the numbering alone.
// Every wait resumes only while the engine lives.
class TransferChannel {
public:
    // The other side's user cancelled the transfer: an "error" frame with the code "cancelled".
    // Thrown by receiveReply() in place of the answer it waited for. No std::exception, so that
    // nothing that takes a failure for a file's own takes it.
    struct PeerCancelled {
        MessageHeader header;
        // The destination's account with its entries, after its clean-up.
        std::optional<QByteArray> payload;
    };

    TransferChannel(std::shared_ptr<TransferConnection> connection, QString transferID, LifetimeGuard::Token alive);

    const std::shared_ptr<TransferConnection>& connection() const { return m_connection; }
    const QString& transferID() const { return m_transferID; }
    quint64 sequenceCounter() const { return m_sequenceCounter; }

    // A header of this engine with the next sequence number, its optional fields empty.
    MessageHeader frame(MessageType type);

    // Sends a header-only frame.
    QCoro::Task<> send(MessageHeader header);
    // Sends a frame with its payload; the header's payload size is set here.
    QCoro::Task<> send(MessageHeader header, QByteArray payload);
    // Sends a record that grows with the number of files as the payload of a frame of its own,
    // refusing one larger than the kind allows ("<what> too large: N") before anything is
    // sent. Without `sequence` the frame takes the next number.
    QCoro::Task<> sendRecord(MessageType type, QByteArray payload, const char* what,
                             std::optional<quint64> sequence = std::nullopt);
    // As above, under a header the caller made with frame() and filled.
    QCoro::Task<> sendRecord(MessageHeader header, QByteArray payload, const char* what);

    // The next frame: one put back first, else one read from the connection.
    QCoro::Task<ReceivedMessage> receive();
    // A frame read ahead of the one who is to handle it, for the next receive().
    void putBack(ReceivedMessage message) { m_putBack = std::move(message); }
    // Receives the answer the peer owes to what was just sent, which must come within `limit`:
    // a peer that stays silent longer is taken as gone, and the connection is lost. A peer that
    // refuses the transfer instead ends the wait with TransferError::transferRefused; the other
    // side's cancel ends it with PeerCancelled.
    QCoro::Task<ReceivedMessage> receiveReply(std::chrono::milliseconds limit);
    // A frame that is waited for now must come within `limit`, however long its wait was to be;
    // nothing when no frame is waited for.
    void hurry(std::chrono::milliseconds limit);
    static bool isCancel(const MessageHeader& header);

    // Whether `error` ended a wait because the peer or the way to it is gone: the transfer can
    // resume over a new connection.
    bool isLossOfPeer(const std::exception& error) const;

    bool isConnected() const { return m_connection->isConnected(); }
    void disconnect() { m_connection->disconnect(); }
    // The conversation ends before this side sends another frame: that send closes the connection
    // and fails as a cancelled connection does. What is awaited now still comes.
    void endBeforeNextSend();
    // The conversation ends before this side reads another frame: at once when a frame is awaited
    // now, else at the next receive, which closes the connection and fails as a cancelled
    // connection does. The frame in hand is still answered.
    void endBeforeNextReceive();

private:
    const std::shared_ptr<TransferConnection> m_connection;
    const QString m_transferID;
    const LifetimeGuard::Token m_alive;
    quint64 m_sequenceCounter = 0;
    std::optional<ReceivedMessage> m_putBack;
    // A frame is waited for on the connection.
    bool m_receiving = false;
    bool m_stopped = false;
    bool m_stoppedBeforeReceive = false;

    // Closes the connection and throws when the conversation was to end before this send.
    void endIfStopped();
};

} // namespace zuvo
