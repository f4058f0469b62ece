#pragma once

#include "Platform/SerialWorker.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QFuture>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zuvo {

// Reads frames from a byte stream with exact-length reads: the transport asks for the buffer
// of the field in progress, fills some of it and commits what it wrote, so it never takes
// bytes of the next frame. A bad frame is refused before its body is read or allocated:
//   - a header length of 0 or above 1 MiB: TransferError::invalidMessage("Invalid header length: N");
//   - a header longer than the limit set for a peer not yet trusted: the same error, after which
//     closeRequired() is true;
//   - a header that does not decode: TransferError::unreadableMessage with the decoder's reason;
//   - a payload larger than its kind allows: TransferError::recordTooLarge(N),
//     after which the stream cannot be trusted and closeRequired() is true.
// After an error the reader starts over at a length prefix. The peer's words in a header (an
// error's text, a folder's name, the texts of an account) come as PeerText shows them.
// A chunk's payload is hashed as its bytes arrive, while the sender is still sending, so the
// receiver has its SHA-256 (ReceivedMessage::payloadSha256) soon after the frame is complete. A
// large payload is hashed piece by piece on a worker thread, in parallel with receiving and
// decrypting the rest.
class FrameReader {
public:
    FrameReader();
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Where the next bytes of the stream go; never longer than the current field still lacks.
    std::span<char> buffer();

    // Takes `count` bytes written at buffer(). Gives the message when its last byte arrived.
    std::optional<ReceivedMessage> commit(std::size_t count);

    // True between frames, when no byte of a frame has been taken.
    bool atFrameStart() const { return m_stage == Stage::length && m_filled == 0; }
    bool closeRequired() const { return m_closeRequired; }

    // A tighter bound on every payload, on top of each kind's own, while the peer is not yet
    // trusted: nothing is set by default.
    void setPayloadLimit(std::optional<std::uint32_t> limit) { m_payloadLimit = limit; }
    // The same for header lengths: an untrusted peer's header is never decoded at full size.
    void setHeaderLimit(std::optional<std::uint32_t> limit) { m_headerLimit = limit; }
    // A tighter bound on the payloads of one kind, on top of the kind's own, once what the
    // transfer holds tells how large a sound peer's records of that kind can be.
    void setKindLimit(MessageType type, std::optional<std::uint32_t> limit);

private:
    enum class Stage { length, header, payload };

    std::optional<ReceivedMessage> fieldComplete();
    void hashReceivedPiece();
    QFuture<QString> finishPayloadHash();
    void reset();

    Stage m_stage = Stage::length;
    char m_length[4] = {};
    QByteArray m_field;
    std::size_t m_filled = 0;
    std::size_t m_expected = 4;
    std::optional<MessageHeader> m_header;
    // The chunk payload's hash, fed in the order the bytes arrive.
    std::shared_ptr<Sha256> m_payloadHash;
    // On the worker: the pieces up to m_hashedUpTo, each after the one before.
    bool m_hashOnWorker = false;
    std::size_t m_hashedUpTo = 0;
    // The last piece handed to the worker; none between payloads (an empty future allocates).
    std::optional<QFuture<void>> m_hashing;
    SerialWorker m_hashWorker;
    bool m_closeRequired = false;
    std::optional<std::uint32_t> m_payloadLimit;
    std::optional<std::uint32_t> m_headerLimit;
    std::array<std::optional<std::uint32_t>, EnumText<MessageType>::values.size()> m_kindLimits;
};

} // namespace zuvo
