/*
 * Wraps the destination's connection so that one frame is read ahead from construction on. The
 * first receiveMessage hands out that frame or its failure, and every later call goes straight to
 * the connection. A frame or end that arrives while nobody has asked is also reported to the
 * Unasked callback. Everything else is forwarded unchanged.
 */
#include "ConnectionManager/PairingWatch.h"

#include "Platform/Completion.h"

namespace zuvo {

// Shared by the watch and the read-ahead task, so the task can finish after the watch is gone.
struct PairingWatch::Ahead {
    Completion<ReceivedMessage> frame;
    // The exchange has asked for the frame read ahead; later receives go to the connection.
    bool asked = false;
    Unasked unasked;
};

PairingWatch::PairingWatch(std::shared_ptr<TransferConnection> connection, Unasked unasked)
    : m_connection(std::move(connection))
    , m_ahead(std::make_shared<Ahead>())
{
    m_ahead->unasked = std::move(unasked);
    readAhead(m_ahead, m_connection);
}

PairingWatch::~PairingWatch()
{
    // The task keeps running; clearing the callback only silences it.
    m_ahead->unasked = nullptr;
}

QCoro::Task<> PairingWatch::readAhead(std::shared_ptr<Ahead> ahead, std::shared_ptr<TransferConnection> connection)
{
    std::optional<ReceivedMessage> frame;
    try {
        frame = co_await connection->receiveMessage();
        ahead->frame.succeed(*frame);
    } catch (...) {
        ahead->frame.fail(std::current_exception());
    }
    // Kept for the call: whoever is told may let the watch go meanwhile.
    const Unasked unasked = ahead->unasked;
    // The frame also stays in the completion, so an exchange that asks later still receives it. A
    // failed read is reported as nothing.
    if (!ahead->asked && unasked)
        unasked(frame);
}

bool PairingWatch::isConnected() const
{
    return m_connection->isConnected();
}

QCoro::Task<> PairingWatch::send(const MessageHeader& header, const QByteArray& payload)
{
    return m_connection->send(header, payload);
}

QCoro::Task<ReceivedMessage> PairingWatch::receiveMessage()
{
    if (m_ahead->asked)
        co_return co_await m_connection->receiveMessage();
    m_ahead->asked = true;
    const Completion<ReceivedMessage> frame = m_ahead->frame;
    co_return co_await frame;
}

void PairingWatch::disconnect()
{
    m_connection->disconnect();
}

void PairingWatch::expectReplyWithin(std::optional<std::chrono::milliseconds> limit)
{
    m_connection->expectReplyWithin(limit);
}

void PairingWatch::limitPayload(MessageType type, std::optional<std::uint32_t> limit)
{
    m_connection->limitPayload(type, limit);
}

} // namespace zuvo
