/*
 * Tests FrameReader, which reads frames made of a 4-byte length prefix, a JSON header and an
 * optional payload. A caller copies bytes into the span that buffer() offers and then calls
 * commit(n). commit returns a message only when a frame completes and throws TransferError on a
 * bad frame. The tests feed streams in slices of different sizes and check the header and payload
 * size limits, the hashing of chunk payloads, closeRequired after an oversized payload, and
 * recovery after a malformed header.
 */
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"
#include "WireTestFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

namespace zuvo {
namespace {

using test::headerOfJsonSize;
using test::lengthPrefix;

// The result of one feed run: the messages that completed, the first error, whether the reader
// asked for the stream to close, and how far the input got.
struct Outcome {
    std::vector<ReceivedMessage> messages;
    std::optional<QString> error; // the first failure's text
    bool closeRequired = false;
    std::size_t consumed = 0; // bytes taken before stopping
};

// Feeds `stream` to a reader in slices of at most `step` bytes; stops at the first error.
Outcome feed(const QByteArray& stream, std::size_t step = SIZE_MAX,
             std::optional<std::uint32_t> payloadLimit = std::nullopt)
{
    FrameReader reader;
    reader.setPayloadLimit(payloadLimit);
    Outcome out;
    std::size_t offset = 0;
    try {
        while (offset < std::size_t(stream.size())) {
            auto target = reader.buffer();
            // Each slice is the smallest of the room the reader offers, the requested step and the
            // bytes left. For example, with step 7 and 3 bytes left, the slice is 3 bytes.
            const std::size_t n = std::min({target.size(), step, std::size_t(stream.size()) - offset});
            std::memcpy(target.data(), stream.constData() + offset, n);
            offset += n;
            if (auto message = reader.commit(n))
                out.messages.push_back(std::move(*message));
        }
    } catch (const TransferError& e) {
        // The exception leaves the loop, so only the first failure is recorded and `consumed`
        // shows where reading stopped.
        out.error = e.description();
    }
    // closeRequired is read after a failure too, because oversized payloads set it and bad header
    // lengths do not.
    out.closeRequired = reader.closeRequired();
    out.consumed = offset;
    return out;
}

MessageHeader chunkHeader(std::uint32_t size)
{
    MessageHeader h;
    h.type = MessageType::chunkData;
    h.filePath = QStringLiteral("~/a");
    h.chunkIndex = 0;
    h.payloadSize = size;
    return h;
}

// A header length of 0, or of more than 1,048,576, is refused once the 4-byte prefix is read; the
// JSON bytes after it are never taken.
TEST(FrameReader, HeaderLengthLimits)
{
    struct Case {
        std::uint32_t length;
        const char* error;
    } cases[] = {
        {0, "Invalid protocol message: Invalid header length: 0"},
        {1'048'577, "Invalid protocol message: Invalid header length: 1048577"},
        {0xFFFFFFFF, "Invalid protocol message: Invalid header length: 4294967295"},
    };
    for (const auto& c : cases) {
        const Outcome out = feed(lengthPrefix(c.length) + QByteArray(64, '{'));
        ASSERT_TRUE(out.error) << c.length;
        EXPECT_EQ(*out.error, QString::fromLatin1(c.error));
        EXPECT_EQ(out.consumed, 4u) << "nothing is read after a bad length";
        EXPECT_FALSE(out.closeRequired);
    }
}

TEST(FrameReader, HeaderOfExactlyOneMebibyteIsAccepted)
{
    // Exactly 1,048,576 header bytes are accepted. Fed 100,000 bytes at a time, the 1,048,580-byte
    // frame spans 11 slices.
    const MessageHeader h = headerOfJsonSize(1'048'576);
    const QByteArray frame = WireFormat::encodeMessage(h);
    ASSERT_EQ(frame.size(), 4 + 1'048'576);
    const Outcome out = feed(frame, 100'000);
    ASSERT_FALSE(out.error) << out.error->toStdString();
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].header, h);

    const Outcome over = feed(WireFormat::encodeMessage(headerOfJsonSize(1'048'577)));
    EXPECT_EQ(over.error, QStringLiteral("Invalid protocol message: Invalid header length: 1048577"));
}

// An absent payload size and a zero payload size both yield no payload at all, not an empty one.
// This holds for 1-byte slices, 7-byte slices and the whole stream at once.
TEST(FrameReader, AbsentOrZeroPayloadSizeReadsNothingAfterTheHeader)
{
    MessageHeader none;
    none.type = MessageType::fileAck;
    MessageHeader zero = none;
    zero.type = MessageType::pairingConfirm;
    zero.payloadSize = 0;
    const QByteArray stream = WireFormat::encodeMessage(none) + WireFormat::encodeMessage(zero)
        + WireFormat::encodeMessage(chunkHeader(2), "ab");
    for (std::size_t step : {std::size_t(1), std::size_t(7), SIZE_MAX}) {
        const Outcome out = feed(stream, step);
        ASSERT_EQ(out.messages.size(), 3u) << step;
        EXPECT_FALSE(out.messages[0].payload);
        EXPECT_FALSE(out.messages[1].payload);
        EXPECT_EQ(out.messages[1].header, zero);
        EXPECT_EQ(out.messages[2].payload, QByteArray("ab"));
    }
}

TEST(FrameReader, PayloadArrivingByteByByteIsOneBlock)
{
    QByteArray payload(5000, Qt::Uninitialized);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    const Outcome out = feed(WireFormat::encodeMessage(chunkHeader(5000), payload), 1);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].payload, payload);
}

// Distinct first and last bytes catch a payload that is shifted or cut by one at either end.
TEST(FrameReader, OneMebibyteChunkRoundTrips)
{
    QByteArray payload(1'048'576, 'z');
    payload[0] = 'a';
    payload[1'048'575] = 'b';
    const Outcome out = feed(WireFormat::encodeMessage(chunkHeader(1'048'576), payload), 16384);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].header, chunkHeader(1'048'576));
    EXPECT_EQ(out.messages[0].payload, payload);
}

// Below 256 KiB the payload is hashed in place, from there on in pieces on the thread pool.
TEST(FrameReader, AChunksPayloadIsHashedAsItArrivesAndOtherPayloadsAreNot)
{
    // 70,000 bytes is below 262,144 (256 KiB), so it is hashed in place; 1,048,576 is above, so it
    // is hashed in pieces. `small` is taken from `large` at an offset of 5, so the two hashes
    // differ. The manifest's payload gets no hash.
    QByteArray small(70'000, Qt::Uninitialized);
    QByteArray large(1'048'576, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 13 + i / 4096);
    for (int i = 0; i < small.size(); ++i)
        small[i] = large[i + 5];
    MessageHeader manifest;
    manifest.type = MessageType::manifest;
    manifest.payloadSize = 3;
    const QByteArray stream = WireFormat::encodeMessage(chunkHeader(70'000), small)
        + WireFormat::encodeMessage(manifest, "{ }") + WireFormat::encodeMessage(chunkHeader(1'048'576), large)
        + WireFormat::encodeMessage(chunkHeader(2), "ab");
    // A step of 4,099 puts slice edges off every power-of-two boundary.
    for (std::size_t step : {std::size_t(4099), std::size_t(16384), std::size_t(300'000), SIZE_MAX}) {
        const Outcome out = feed(stream, step);
        ASSERT_EQ(out.messages.size(), 4u) << step;
        ASSERT_TRUE(out.messages[0].payloadSha256) << step;
        EXPECT_EQ(out.messages[0].payloadSha256->result(), Sha256::hex(small)) << step;
        EXPECT_FALSE(out.messages[1].payloadSha256) << step;
        ASSERT_TRUE(out.messages[2].payloadSha256) << step;
        EXPECT_EQ(out.messages[2].payloadSha256->result(), Sha256::hex(large)) << step;
        EXPECT_EQ(out.messages[2].payload, large) << step;
        ASSERT_TRUE(out.messages[3].payloadSha256) << step;
        EXPECT_EQ(out.messages[3].payloadSha256->result(), Sha256::hex("ab")) << step;
    }
}

// A reader that goes away in the middle of a large payload waits for the pieces it handed out.
TEST(FrameReader, AReaderDroppedInsideALargePayloadLeavesNothingRunning)
{
    // Both cuts are past 256 KiB, so hashing pieces are already handed out when each loop pass
    // drops the reader. Only the absence of a completed message is asserted.
    const QByteArray frame = WireFormat::encodeMessage(chunkHeader(1'048'576), QByteArray(1'048'576, 'q'));
    for (std::size_t cut : {std::size_t(300'000), std::size_t(800'000)}) {
        FrameReader reader;
        std::size_t offset = 0;
        while (offset < cut) {
            auto target = reader.buffer();
            const std::size_t n = std::min(target.size(), cut - offset);
            std::memcpy(target.data(), frame.constData() + offset, n);
            offset += n;
            EXPECT_FALSE(reader.commit(n));
        }
    }
}

// The expected refusals are: chunk data above 1,048,576, a pairing confirm above 65,536, a
// manifest or transfer completion above 1,073,741,824, and a chunk ack with any payload at all.
// Each refusal comes right after the head, `consumed` stops before "more bytes", and closeRequired
// is set.
TEST(FrameReader, OversizedPayloadsAreRefusedBeforeTheBody)
{
    struct Case {
        MessageType type;
        std::uint32_t size;
    } cases[] = {
        {MessageType::chunkData, 1'048'577},
        {MessageType::pairingConfirm, 65'537},
        {MessageType::pairingFinish, 4'000'000'000u},
        {MessageType::manifest, 1'073'741'825},
        {MessageType::chunkAck, 1},
        {MessageType::transferComplete, 1'073'741'825},
    };
    for (const auto& c : cases) {
        MessageHeader h;
        h.type = c.type;
        h.payloadSize = c.size;
        const QByteArray head = WireFormat::encodeHead(h);
        const Outcome out = feed(head + "more bytes");
        EXPECT_EQ(out.error, TransferError::recordTooLarge(c.size).description());
        EXPECT_TRUE(out.closeRequired);
        EXPECT_EQ(out.consumed, std::size_t(head.size()));
    }
}

TEST(FrameReader, AnUntrustedPeerSendsNothingLargerThanAPairingFrame)
{
    MessageHeader manifest;
    manifest.type = MessageType::manifest;
    manifest.payloadSize = WireFormat::maxPairingPayload + 1;
    // A payload limit caps every kind. The expected error for maxPairingPayload + 1 is 65,537,
    // which puts that limit at 65,536.
    const Outcome refused = feed(WireFormat::encodeHead(manifest), SIZE_MAX, WireFormat::maxPairingPayload);
    EXPECT_EQ(refused.error, TransferError::recordTooLarge(65537).description());
    EXPECT_TRUE(refused.closeRequired);

    MessageHeader confirm;
    confirm.type = MessageType::pairingConfirm;
    confirm.payloadSize = WireFormat::maxPairingPayload;
    const QByteArray body(WireFormat::maxPairingPayload, 'x');
    const Outcome accepted = feed(WireFormat::encodeHead(confirm) + body, SIZE_MAX, WireFormat::maxPairingPayload);
    EXPECT_FALSE(accepted.error);
    ASSERT_EQ(accepted.messages.size(), 1u);
}

// A bound set for one kind holds for that kind alone, and refuses a larger payload of it as the
// kind's own bound does: before its body, with the stream closed.
TEST(FrameReader, ABoundForOneKindHoldsForThatKind)
{
    // Kind limits apply only to the kinds they are set for, so a manifest ack or chunk data of
    // 4,097 bytes still reads whole.
    constexpr std::uint32_t kBound = 4096;
    struct Case {
        MessageType type;
        std::uint32_t size;
        bool refused;
    } cases[] = {
        {MessageType::error, kBound, false},
        {MessageType::error, kBound + 1, true},
        {MessageType::verificationResponse, kBound + 1, true},
        {MessageType::manifestAck, kBound + 1, false},
        {MessageType::chunkData, kBound + 1, false},
    };
    for (const auto& c : cases) {
        FrameReader reader;
        reader.setKindLimit(MessageType::error, kBound);
        reader.setKindLimit(MessageType::verificationResponse, kBound);
        MessageHeader h;
        h.type = c.type;
        h.payloadSize = c.size;
        const QByteArray frame = WireFormat::encodeMessage(h, QByteArray(qsizetype(c.size), 'x'));
        std::optional<ReceivedMessage> received;
        std::optional<QString> error;
        std::size_t offset = 0;
        try {
            // The loop stops at the first message, so `offset` shows whether any body byte was
            // taken before a refusal.
            while (!received && offset < std::size_t(frame.size())) {
                auto target = reader.buffer();
                const std::size_t n = std::min(target.size(), std::size_t(frame.size()) - offset);
                std::memcpy(target.data(), frame.constData() + offset, n);
                offset += n;
                received = reader.commit(n);
            }
        } catch (const TransferError& e) {
            error = e.description();
        }
        const QString what = enumToString(c.type) + QLatin1Char(' ') + QString::number(c.size);
        if (c.refused) {
            EXPECT_EQ(error, TransferError::recordTooLarge(c.size).description())
                << qPrintable(what);
            EXPECT_TRUE(reader.closeRequired()) << qPrintable(what);
            EXPECT_EQ(offset, std::size_t(WireFormat::encodeHead(h).size())) << qPrintable(what) << ": no byte of its body";
        } else {
            EXPECT_FALSE(error) << qPrintable(what);
            EXPECT_TRUE(received && received->payload && received->payload->size() == qsizetype(c.size))
                << qPrintable(what);
        }
    }
}

// An announced 1,000,000,000-byte payload does not make the reader offer a matching buffer; after
// the head, it offers at most 1 MiB.
TEST(FrameReader, LargeAnnouncedPayloadGrowsOnlyAsBytesArrive)
{
    MessageHeader h;
    h.type = MessageType::manifest;
    h.payloadSize = 1'000'000'000;
    FrameReader reader;
    const QByteArray head = WireFormat::encodeHead(h);
    std::size_t offset = 0;
    while (offset < std::size_t(head.size())) {
        auto target = reader.buffer();
        const std::size_t n = std::min(target.size(), std::size_t(head.size()) - offset);
        std::memcpy(target.data(), head.constData() + offset, n);
        offset += n;
        ASSERT_FALSE(reader.commit(n));
    }
    EXPECT_LE(reader.buffer().size(), 1'048'576u);
}

// Errors are caught inside the loop here, unlike in feed, so reading continues. An unknown type
// fails as unreadableMessage, the reader is back at a frame start, and the next frame still reads.
TEST(FrameReader, MalformedHeaderFailsAsUnreadableAndTheNextFrameStillReads)
{
    const QByteArray bad = "{\"type\":\"nope\"}";
    MessageHeader next;
    next.type = MessageType::resume;
    FrameReader reader;
    const QByteArray stream = lengthPrefix(std::uint32_t(bad.size())) + bad + WireFormat::encodeMessage(next);
    std::size_t offset = 0;
    int errors = 0;
    std::optional<ReceivedMessage> got;
    while (offset < std::size_t(stream.size())) {
        auto target = reader.buffer();
        const std::size_t n = std::min(target.size(), std::size_t(stream.size()) - offset);
        std::memcpy(target.data(), stream.constData() + offset, n);
        offset += n;
        try {
            if (auto m = reader.commit(n))
                got = std::move(m);
        } catch (const TransferError& error) {
            ++errors;
            EXPECT_EQ(error.kind(), TransferError::Kind::unreadableMessage);
            EXPECT_TRUE(reader.atFrameStart());
        }
    }
    EXPECT_EQ(errors, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->header.type, MessageType::resume);
}

} // namespace
} // namespace zuvo
