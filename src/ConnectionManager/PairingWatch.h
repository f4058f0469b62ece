#pragma once

#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// The destination's connection to its source while its user types the code. It reads ahead, so
// that what the source says meanwhile (its pairing window closed, its user ended the session)
// and the connection's end are heard as they happen, not at the next submission. The frame read
// ahead is the one the pairing exchange receives when it asks; nothing is read after it, so the
// connection is the engine's once the exchange is done.
class PairingWatch final : public TransferConnection {
public:
    // A frame that came, or the connection's end (nothing), while nobody had asked for one.
    using Unasked = std::function<void(const std::optional<ReceivedMessage>& frame)>;

    PairingWatch(std::shared_ptr<TransferConnection> connection, Unasked unasked);
    // What is read ahead afterwards is told no one.
    ~PairingWatch() override;
    PairingWatch(const PairingWatch&) = delete;
    PairingWatch& operator=(const PairingWatch&) = delete;

    const std::shared_ptr<TransferConnection>& connection() const { return m_connection; }

    bool isConnected() const override;
    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload = {}) override;
    QCoro::Task<ReceivedMessage> receiveMessage() override;
    void disconnect() override;
    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) override;
    void limitPayload(MessageType type, std::optional<std::uint32_t> limit) override;

private:
    struct Ahead;
    static QCoro::Task<> readAhead(std::shared_ptr<Ahead> ahead, std::shared_ptr<TransferConnection> connection);

    std::shared_ptr<TransferConnection> m_connection;
    std::shared_ptr<Ahead> m_ahead;
};

} // namespace zuvo
