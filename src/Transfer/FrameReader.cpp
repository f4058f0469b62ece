/*
 * Splits a byte stream into frames: a four-byte big-endian header length, the header, then a
 * payload whose size the header gives. The caller reads into buffer() and reports the byte count
 * to commit(), which advances through the stages. commit() returns a message once a payload, or a
 * header with no payload, is complete. A chunkData payload is hashed as its bytes are committed.
 */
#include "Transfer/FrameReader.h"

#include "Transfer/TransferError.h"
#include "Transfer/WireFormat.h"

#include <QtEndian>

#include <algorithm>

namespace zuvo {

namespace {

// Large bodies grow as their bytes arrive, so a peer that announces a large payload and sends
// nothing makes the reader allocate nothing large.
constexpr std::size_t kInitialAllocation = 1'048'576;

} // namespace

FrameReader::FrameReader() = default;

std::span<char> FrameReader::buffer()
{
    if (m_stage == Stage::length)
        return {m_length + m_filled, m_expected - m_filled};
    // Grows only when full: for a 3 MiB payload the buffer is 1 MiB, then 2 MiB, then min(3, 4) =
    // 3 MiB.
    if (m_filled == std::size_t(m_field.size())) {
        const std::size_t grown = std::max(kInitialAllocation, std::size_t(m_field.size()) * 2);
        m_field.resize(qsizetype(std::min(m_expected, grown)));
    }
    return {m_field.data() + m_filled, std::size_t(m_field.size()) - m_filled};
}

// `count` must not exceed the span that buffer() last returned.
std::optional<ReceivedMessage> FrameReader::commit(std::size_t count)
{
    if (m_payloadHash)
        m_payloadHash->update(m_field.constData() + m_filled, count);
    m_filled += count;
    if (m_filled < m_expected)
        return std::nullopt;
    // Any rejection restarts at the length stage; reset() leaves m_closeRequired as it was set.
    try {
        return fieldComplete();
    } catch (...) {
        reset();
        throw;
    }
}

std::optional<ReceivedMessage> FrameReader::fieldComplete()
{
    switch (m_stage) {
    case Stage::length: {
        const std::uint32_t length = qFromBigEndian<std::uint32_t>(m_length);
        if (length == 0 || length > WireFormat::maxHeaderLength)
            throw TransferError::invalidMessage(QStringLiteral("Invalid header length: ") + QString::number(length));
        m_stage = Stage::header;
        m_field.clear();
        m_filled = 0;
        m_expected = length;
        return std::nullopt;
    }
    case Stage::header: {
        MessageHeader header = WireFormat::decodeHeader(QByteArrayView(m_field.constData(), qsizetype(m_filled)));
        const std::uint32_t size = header.payloadSize.value_or(0);
        // Before throwing, this sets m_closeRequired, so the caller can tell that an oversized
        // payload needs the connection closed.
        if (size > WireFormat::maxPayloadSize(header.type) || (m_payloadLimit && size > *m_payloadLimit)) {
            m_closeRequired = true;
            throw TransferError::invalidMessage(QStringLiteral("Payload too large: ") + QString::number(size));
        }
        // A header without a payload is a whole message at once.
        if (size == 0) {
            reset();
            return ReceivedMessage{std::move(header), std::nullopt};
        }
        if (header.type == MessageType::chunkData)
            m_payloadHash.emplace();
        m_header = std::move(header);
        m_stage = Stage::payload;
        m_field = QByteArray();
        m_filled = 0;
        m_expected = size;
        return std::nullopt;
    }
    case Stage::payload: {
        ReceivedMessage message{std::move(*m_header), std::move(m_field)};
        if (m_payloadHash)
            message.payloadSha256 = m_payloadHash->finishHex();
        reset();
        return message;
    }
    }
    return std::nullopt;
}

void FrameReader::reset()
{
    m_stage = Stage::length;
    m_field = QByteArray();
    m_filled = 0;
    // The next field is the four-byte length prefix.
    m_expected = 4;
    m_header.reset();
    m_payloadHash.reset();
}

} // namespace zuvo
