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
    // refuses the transfer instead ends the wait with TransferError::transferRefused.
    QCoro::Task<ReceivedMessage> receiveReply(std::chrono::milliseconds limit);

    // Whether `error` ended a wait because the peer or the way to it is gone: the transfer can
    // resume over a new connection.
    bool isLossOfPeer(const std::exception& error) const;

    bool isConnected() const { return m_connection->isConnected(); }
    void disconnect() { m_connection->disconnect(); }

private:
    const std::shared_ptr<TransferConnection> m_connection;
    const QString m_transferID;
    const LifetimeGuard::Token m_alive;
    quint64 m_sequenceCounter = 0;
    std::optional<ReceivedMessage> m_putBack;
};

} // namespace zuvo
