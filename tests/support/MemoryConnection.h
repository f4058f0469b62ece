#pragma once

#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>

#include <memory>
#include <utility>

namespace zuvo::test {

// One end of an in-memory connection for engine tests. Frames go through the real wire format
// and frame reader, so a header or payload size that is wrong shows up as it would over TLS.
// Closing one end lets the other read what was already sent, then fail with connectionLost.
class MemoryConnection final : public TransferConnection {
public:
    static std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> makePair();

    ~MemoryConnection() override;

    bool isConnected() const override;
    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload = {}) override;
    QCoro::Task<ReceivedMessage> receiveMessage() override;
    void disconnect() override;
    void limitPayload(MessageType type, std::optional<std::uint32_t> limit) override;

    // Bytes the other end reads as if they had been sent: for malformed or hostile frames.
    void sendRaw(const QByteArray& bytes);
    // The number of frames this end has sent with send().
    int framesSent() const { return m_framesSent; }

private:
    struct Link;
    MemoryConnection(std::shared_ptr<Link> link, int side);

    std::shared_ptr<Link> m_link;
    int m_side;
    int m_framesSent = 0;
};

} // namespace zuvo::test
