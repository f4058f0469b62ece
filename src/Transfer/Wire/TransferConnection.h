#pragma once

#include "Transfer/Wire/MessageHeader.h"

#include <QByteArray>
#include <QFuture>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zuvo {

// One frame as it was received. The payload is absent when the header carries no payload size
// or a size of 0.
struct ReceivedMessage {
    MessageHeader header;
    std::optional<QByteArray> payload;
    // SHA-256 of a chunk's payload in lower-case hexadecimal, when the transport computes it
    // while the bytes arrive; it may still be finishing on the thread pool.
    std::optional<QFuture<QString>> payloadSha256;
};

// What the transfer engine needs of a peer connection. One connection object is shared by the
// connection manager and the engine (hold it by std::shared_ptr).
class TransferConnection {
public:
    virtual ~TransferConnection() = default;

    // True while the connection is usable.
    virtual bool isConnected() const = 0;

    // Frames the header and payload and hands the whole frame to the connection; returns once
    // the transport has taken the bytes. Frames of callers that send one after another never
    // interleave. The arguments are used before the first suspension.
    virtual QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload = {}) = 0;

    // Reads exactly one frame. One receive at a time: a second call while one is outstanding
    // fails at once.
    virtual QCoro::Task<ReceivedMessage> receiveMessage() = 0;

    // Closes the connection; operations still waiting fail with connectionCancelled.
    virtual void disconnect() = 0;

    // The peer owes a reply that must come within `limit`, else the connection is lost; nothing
    // ends that. A connection that cannot tell time ignores it.
    virtual void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) {}

    // Frames of `type` from the peer read from now on may carry no larger payload than `limit`,
    // on top of what their kind allows: a larger one fails the read (recordTooLarge) before
    // it is read, and the connection closes. Nothing: the kind's own bound alone. A connection
    // that reads no frames ignores it.
    virtual void limitPayload(MessageType type, std::optional<std::uint32_t> limit) {}
};

} // namespace zuvo
