#include "Transfer/Wire/FrameReader.h"

#include "Platform/JsonError.h"
#include "Transfer/Wire/PeerText.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>

namespace zuvo {

namespace {

// Large bodies grow as their bytes arrive, so a peer that announces a large payload and sends
// nothing makes the reader allocate nothing large.
constexpr std::size_t kInitialAllocation = 1'048'576;
// A chunk payload at least this large is hashed on the reader's worker, in pieces of this size;
// a smaller one costs less to hash here than to hand over.
constexpr std::size_t kWorkerHashPiece = 256 * 1024;

} // namespace

FrameReader::FrameReader() = default;

FrameReader::~FrameReader()
{
    // The pieces in flight read the payload's buffer.
    m_hashWorker.waitForDone();
}

std::span<char> FrameReader::buffer()
{
    if (m_stage == Stage::length)
        return {m_length + m_filled, m_expected - m_filled};
    if (m_filled == std::size_t(m_field.size())) {
        const std::size_t grown = std::max(kInitialAllocation, std::size_t(m_field.size()) * 2);
        m_field.resize(qsizetype(std::min(m_expected, grown)));
    }
    return {m_field.data() + m_filled, std::size_t(m_field.size()) - m_filled};
}

std::optional<ReceivedMessage> FrameReader::commit(std::size_t count)
{
    if (m_payloadHash && !m_hashOnWorker)
        m_payloadHash->update(m_field.constData() + m_filled, count);
    m_filled += count;
    if (m_filled < m_expected) {
        if (m_hashOnWorker && m_filled - m_hashedUpTo >= kWorkerHashPiece)
            hashReceivedPiece();
        return std::nullopt;
    }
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
        const bool beyondLimit = m_headerLimit && length > *m_headerLimit;
        if (length == 0 || length > WireFormat::maxHeaderLength || beyondLimit) {
            if (beyondLimit)
                m_closeRequired = true;
            throw TransferError::invalidMessage(QStringLiteral("Invalid header length: ") + QString::number(length));
        }
        m_stage = Stage::header;
        m_field.clear();
        m_filled = 0;
        m_expected = length;
        return std::nullopt;
    }
    case Stage::header: {
        MessageHeader header;
        try {
            header = WireFormat::decodeHeader(QByteArrayView(m_field.constData(), qsizetype(m_filled)));
        } catch (const JsonError& error) {
            throw TransferError::unreadableMessage(error.message());
        }
        // What the peer says in words is shown and logged as the words it is, nothing more.
        header.errorMessage = PeerText::plain(header.errorMessage);
        header.spaceFolder = PeerText::plain(header.spaceFolder, PeerText::kMaxPath);
        if (header.account)
            header.account = header.account->plainTexts();
        const std::uint32_t size = header.payloadSize.value_or(0);
        const std::optional<std::uint32_t>& kindLimit = m_kindLimits.at(std::size_t(header.type));
        if (size > WireFormat::maxPayloadSize(header.type) || (m_payloadLimit && size > *m_payloadLimit)
            || (kindLimit && size > *kindLimit)) {
            m_closeRequired = true;
            throw TransferError::recordTooLarge(size);
        }
        if (size == 0) {
            reset();
            return ReceivedMessage{std::move(header), std::nullopt};
        }
        m_header = std::move(header);
        m_stage = Stage::payload;
        m_field = QByteArray();
        m_filled = 0;
        m_expected = size;
        if (m_header->type == MessageType::chunkData) {
            m_payloadHash = std::make_shared<Sha256>();
            m_hashOnWorker = size >= kWorkerHashPiece;
            m_hashedUpTo = 0;
            // The pieces on the worker read the buffer while the rest arrives, so it must not
            // move: a chunk is at most a mebibyte, the first allocation of any payload.
            if (m_hashOnWorker)
                m_field.resize(qsizetype(size));
        }
        return std::nullopt;
    }
    case Stage::payload: {
        std::optional<QFuture<QString>> digest;
        if (m_payloadHash)
            digest = finishPayloadHash();
        ReceivedMessage message{std::move(*m_header), std::move(m_field), std::move(digest)};
        reset();
        return message;
    }
    }
    return std::nullopt;
}

void FrameReader::setKindLimit(MessageType type, std::optional<std::uint32_t> limit)
{
    m_kindLimits.at(std::size_t(type)) = limit;
}

void FrameReader::hashReceivedPiece()
{
    const char* piece = m_field.constData() + m_hashedUpTo;
    const std::size_t size = m_filled - m_hashedUpTo;
    m_hashedUpTo = m_filled;
    // The pieces are hashed in order on the worker: none waits for another.
    m_hashing = m_hashWorker.run([hash = m_payloadHash, piece, size] { hash->update(piece, size); });
}

QFuture<QString> FrameReader::finishPayloadHash()
{
    if (!m_hashOnWorker)
        return QtFuture::makeReadyFuture(m_payloadHash->finishHex());
    // The last piece holds the payload, which is complete and no longer written to, so the
    // bytes every piece reads stay alive until the digest is taken.
    QFuture<QString> digest = m_hashWorker.run([hash = m_payloadHash, payload = m_field, from = m_hashedUpTo] {
        hash->update(payload.constData() + from, std::size_t(payload.size()) - from);
        return hash->finishHex();
    });
    m_hashing.reset();
    return digest;
}

void FrameReader::reset()
{
    // The pieces of a payload left unfinished read its buffer.
    if (m_hashing && !m_hashing->isFinished())
        m_hashWorker.waitForDone();
    m_hashing.reset();
    m_stage = Stage::length;
    m_field = QByteArray();
    m_filled = 0;
    m_expected = 4;
    m_header.reset();
    m_payloadHash.reset();
    m_hashOnWorker = false;
    m_hashedUpTo = 0;
}

} // namespace zuvo
