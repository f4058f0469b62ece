/*
 * Numbers and sends the engine's frames, and reads the peer's frames with a put-back slot and
 * optional reply deadlines. Sends check a stop flag first, and receives check a second one, so
 * that an interrupted conversation closes the connection at its next step. receiveReply turns the
 * peer's refusal and cancel frames into exceptions. isLossOfPeer tells a failure that a new
 * connection could resume from one that ends the transfer.
 */
#include "Transfer/TransferChannel.h"

#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

namespace zuvo {

TransferChannel::TransferChannel(std::shared_ptr<TransferConnection> connection, QString transferID,
                                 LifetimeGuard::Token alive)
    : m_connection(std::move(connection))
    , m_transferID(std::move(transferID))
    , m_alive(std::move(alive))
{
}

MessageHeader TransferChannel::frame(MessageType type)
{
    MessageHeader header;
    header.type = type;
    header.transferID = m_transferID;
    // Pre-incremented, so the first frame built carries 1.
    header.sequenceNumber = ++m_sequenceCounter;
    return header;
}

void TransferChannel::endIfStopped()
{
    if (!m_stopped)
        return;
    disconnect();
    // The connection is closed before the throw, so the peer sees the conversation end rather than
    // a missing frame.
    throw TransferError::connectionCancelled();
}

void TransferChannel::endBeforeNextSend()
{
    // Only a flag: a send already in flight and the reply it awaits still complete.
    m_stopped = true;
}

void TransferChannel::endBeforeNextReceive()
{
    // A wait in progress cannot see a flag, so closing the connection is what ends it.
    if (m_receiving) {
        disconnect();
        return;
    }
    m_stoppedBeforeReceive = true;
}

// The connection takes the header and payload before it first waits, so they may be locals here.
QCoro::Task<> TransferChannel::send(MessageHeader header)
{
    endIfStopped();
    // A plain function, not a coroutine, so endIfStopped throws at the call itself, before any
    // task exists.
    return whileAlive(m_alive, m_connection->send(header));
}

QCoro::Task<> TransferChannel::send(MessageHeader header, QByteArray payload)
{
    endIfStopped();
    // An empty payload leaves the header's size as the caller set it.
    if (!payload.isEmpty())
        header.payloadSize = std::uint32_t(payload.size());
    return whileAlive(m_alive, m_connection->send(header, payload));
}

QCoro::Task<> TransferChannel::sendRecord(MessageType type, QByteArray payload, const char* what,
                                          std::optional<quint64> sequence)
{
    // An explicit sequence is filled in by hand, so the counter stays put: with the counter at 7
    // and a sequence of 0, the frame carries 0 and the next frame() still gives 8.
    MessageHeader header = sequence ? MessageHeader{} : frame(type);
    if (sequence) {
        header.type = type;
        header.transferID = m_transferID;
        header.sequenceNumber = *sequence;
    }
    co_await sendRecord(std::move(header), std::move(payload), what);
}

QCoro::Task<> TransferChannel::sendRecord(MessageHeader header, QByteArray payload, const char* what)
{
    // Checked before anything is written, so an oversized record leaves the connection with no
    // partial frame.
    if (quint64(payload.size()) > WireFormat::maxPayloadSize(header.type))
        throw TransferError::encodingError(QString::fromLatin1(what) + QStringLiteral(" too large: ")
                                           + QString::number(payload.size()));
    co_await send(std::move(header), std::move(payload));
}

QCoro::Task<ReceivedMessage> TransferChannel::receive()
{
    // A put-back frame is handed out even after a stop, since it was already read.
    if (m_putBack)
        co_return *std::exchange(m_putBack, std::nullopt);
    if (m_stoppedBeforeReceive) {
        disconnect();
        throw TransferError::connectionCancelled();
    }
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<ReceivedMessage> receiving = whileAlive(m_alive, m_connection->receiveMessage());
    // Set only once the task exists, so hurry() and endBeforeNextReceive() act on a wait that is
    // really pending.
    m_receiving = true;
    try {
        ReceivedMessage message = co_await std::move(receiving);
        m_receiving = false;
        co_return message;
    } catch (const ObjectDestroyed&) {
        // The channel went with its engine.
        throw;
    } catch (...) {
        m_receiving = false;
        throw;
    }
}

QCoro::Task<ReceivedMessage> TransferChannel::receiveReply(std::chrono::milliseconds limit)
{
    // Kept: the connection may be dropped with the engine while the reply is awaited.
    const std::shared_ptr<TransferConnection> connection = m_connection;
    // The deadline is set before the read begins and cleared after it on both success and failure;
    // the failure is held until then so that it cannot skip the clearing.
    connection->expectReplyWithin(limit);
    std::optional<ReceivedMessage> reply;
    std::exception_ptr failure;
    try {
        // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
        QCoro::Task<ReceivedMessage> receiving = receive();
        reply = co_await std::move(receiving);
    } catch (...) {
        failure = std::current_exception();
    }
    connection->expectReplyWithin(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    // Whatever was asked, the peer receives nothing more.
    const MessageHeader& header = reply->header;
    // The refusal text carries the peer's own message, or nothing when it sent none.
    if (header.type == MessageType::error && header.errorCode == QLatin1String(ErrorCode::transferRefused)) {
        throw TransferError::transferRefused(QStringLiteral("The new computer refused the transfer: ")
                                             + header.errorMessage.value_or(QString()));
    }
    if (isCancel(header))
        throw PeerCancelled{header, reply->payload};
    co_return std::move(*reply);
}

void TransferChannel::hurry(std::chrono::milliseconds limit)
{
    if (m_receiving)
        m_connection->expectReplyWithin(limit);
}

bool TransferChannel::isCancel(const MessageHeader& header)
{
    return header.type == MessageType::error && header.errorCode == QLatin1String(ErrorCode::cancelled);
}

bool TransferChannel::isLossOfPeer(const std::exception& error) const
{
    const auto* transfer = dynamic_cast<const TransferError*>(&error);
    if (transfer
        && (transfer->kind() == TransferError::Kind::connectionLost
            || transfer->kind() == TransferError::Kind::peerEnded
            || transfer->kind() == TransferError::Kind::connectionCancelled))
        return true;
    // A refusal closes the connection after it, and is no loss of it.
    if (transfer && transfer->isRefusal())
        return false;
    // Any other failure counts as a loss only when the connection is already down.
    return !isConnected();
}

} // namespace zuvo
