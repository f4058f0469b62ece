/*
 * Two MemoryConnection objects share one Link that holds an End for each side. send() encodes a
 * frame and appends it to the peer's inbox, and deliver() feeds that inbox through the peer's
 * FrameReader whenever a receive is waiting or bytes arrive. Each end has at most one waiting
 * receive. deliver() settles it with the first whole message, a reader error, connectionCancelled
 * when its own end closed, or connectionLost once the other end closed and the inbox is drained.
 * The destructor closes its end, so dropping one end's last shared_ptr acts as disconnect().
 */
#include "support/MemoryConnection.h"

#include "Platform/Completion.h"
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zuvo::test {

struct MemoryConnection::Link {
    struct End {
        QByteArray inbox; // bytes sent to this end and not read yet
        qsizetype readOffset = 0;
        FrameReader reader;
        std::optional<Completion<ReceivedMessage>> receive;
        bool open = true; // this end has not disconnected
    };
    End ends[2];

    // Does nothing until a receive is waiting, so bytes sent earlier just pile up in the inbox. A
    // closed own end fails the receive even when bytes are still buffered.
    void deliver(int side)
    {
        End& end = ends[side];
        if (!end.receive)
            return;
        if (!end.open) {
            std::exchange(end.receive, std::nullopt)->failWith(TransferError::connectionCancelled());
            return;
        }
        try {
            // Copies as many bytes as the reader's buffer asks for. For example, if the reader
            // asks for 4 and 10 are unread, it copies 4, readOffset becomes 4 and the loop goes
            // on. It stops at the first whole message, so later bytes wait for the next receive.
            while (end.readOffset < end.inbox.size()) {
                const auto target = end.reader.buffer();
                const auto count = std::min<qsizetype>(qsizetype(target.size()), end.inbox.size() - end.readOffset);
                std::memcpy(target.data(), end.inbox.constData() + end.readOffset, size_t(count));
                end.readOffset += count;
                if (auto message = end.reader.commit(size_t(count))) {
                    compact(end);
                    std::exchange(end.receive, std::nullopt)->succeed(std::move(*message));
                    return;
                }
            }
        } catch (...) {
            // A malformed frame fails the waiting receive with the reader's own exception. When
            // the reader says the stream cannot go on, the end is closed, which also reaches the
            // peer.
            compact(end);
            auto receive = std::exchange(end.receive, std::nullopt);
            receive->fail(std::current_exception());
            if (end.reader.closeRequired())
                close(side);
            return;
        }
        // A closed peer only becomes connectionLost once every buffered byte has been read.
        compact(end);
        if (!ends[1 - side].open)
            std::exchange(end.receive, std::nullopt)->failWith(TransferError::connectionLost());
    }

    static void compact(End& end)
    {
        // Resets only when all bytes are read; a partly read inbox keeps readOffset valid.
        if (end.readOffset == end.inbox.size()) {
            end.inbox.clear();
            end.readOffset = 0;
        }
    }

    void close(int side)
    {
        // A second close is a no-op, so the destructor after disconnect(), or a close reached
        // again from deliver(), changes nothing.
        if (!ends[side].open)
            return;
        ends[side].open = false;
        deliver(side);
        deliver(1 - side);
    }
};

std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> MemoryConnection::makePair()
{
    auto link = std::make_shared<Link>();
    return {std::shared_ptr<MemoryConnection>(new MemoryConnection(link, 0)),
            std::shared_ptr<MemoryConnection>(new MemoryConnection(link, 1))};
}

MemoryConnection::MemoryConnection(std::shared_ptr<Link> link, int side)
    : m_link(std::move(link))
    , m_side(side)
{
}

MemoryConnection::~MemoryConnection()
{
    m_link->close(m_side);
}

bool MemoryConnection::isConnected() const
{
    return m_link->ends[m_side].open && m_link->ends[1 - m_side].open;
}

QCoro::Task<> MemoryConnection::send(const MessageHeader& header, const QByteArray& payload)
{
    // A frame sent to a closed peer is still encoded and counted, but dropped.
    if (!m_link->ends[m_side].open)
        throw TransferError::connectionCancelled();
    const QByteArray frame = WireFormat::encodeMessage(header, payload);
    ++m_framesSent;
    if (m_link->ends[1 - m_side].open)
        sendRaw(frame);
    co_return;
}

void MemoryConnection::sendRaw(const QByteArray& bytes)
{
    auto& peer = m_link->ends[1 - m_side];
    peer.inbox.append(bytes);
    m_link->deliver(1 - m_side);
}

QCoro::Task<ReceivedMessage> MemoryConnection::receiveMessage()
{
    auto& end = m_link->ends[m_side];
    if (end.receive)
        throw std::logic_error("receiveMessage() called while another receive is outstanding");
    const Completion<ReceivedMessage> done;
    // Registered before deliver(), so bytes already in the inbox can settle it at once.
    end.receive = done;
    m_link->deliver(m_side);
    co_return co_await done;
}

void MemoryConnection::disconnect()
{
    m_link->close(m_side);
}

void MemoryConnection::limitPayload(MessageType type, std::optional<std::uint32_t> limit)
{
    // The limit applies to frames this end reads.
    m_link->ends[m_side].reader.setKindLimit(type, limit);
}

} // namespace zuvo::test
