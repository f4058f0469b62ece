/*
 * Tests a pair of in-memory connection ends, where what one end sends the other receives as whole
 * messages, in the order they were sent. Each test makes a fresh pair with makePair and runs each
 * send or receive task through test::run to get its result, and a failed send or receive shows as
 * a thrown TransferError. The tests cover order and payloads, a receive that waits for a later
 * send, and a close that still lets the other side read what was sent first. They also cover a
 * second receive refused while one is outstanding, and a head announcing an oversized payload
 * failing the read and closing the connection.
 */
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/MemoryConnection.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo {
namespace {

using test::MemoryConnection;

// A header of the given type for a transfer named "T". Every other field keeps its default unless
// a test sets it.
MessageHeader header(MessageType type)
{
    MessageHeader h;
    h.type = type;
    h.transferID = QStringLiteral("T");
    return h;
}

TEST(MemoryConnection, FramesArriveInOrderWithTheirPayloads)
{
    auto [a, b] = MemoryConnection::makePair();
    auto chunk = header(MessageType::chunkData);
    // The four bytes of "data", sent with this header below.
    chunk.payloadSize = 4;
    ASSERT_TRUE(test::run(a->send(header(MessageType::manifestAck))));
    ASSERT_TRUE(test::run(a->send(chunk, "data")));
    const auto first = test::run(b->receiveMessage());
    const auto second = test::run(b->receiveMessage());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header.type, MessageType::manifestAck);
    // A frame sent without a payload reads back with no payload at all.
    EXPECT_FALSE(first->payload);
    EXPECT_EQ(second->payload, QByteArray("data"));
    // Each send on the sending end counts once: one bare header and one with a payload make 2.
    EXPECT_EQ(a->framesSent(), 2);
}

TEST(MemoryConnection, ReceiveWaitsForTheFrame)
{
    auto [a, b] = MemoryConnection::makePair();
    // The receiving task is made before the sending one, so its receive is asked for before the
    // frame exists.
    auto receiving = [](std::shared_ptr<MemoryConnection> end) -> QCoro::Task<MessageType> {
        co_return (co_await end->receiveMessage()).header.type;
    }(b);
    auto sending = [](std::shared_ptr<MemoryConnection> end) -> QCoro::Task<> {
        co_await end->send(header(MessageType::fileAck));
    }(a);
    // Only the receiving task is run to its result; the sending task is made but not passed to
    // test::run.
    EXPECT_EQ(test::run(std::move(receiving)), MessageType::fileAck);
}

TEST(MemoryConnection, ClosingEndsTheOtherSidesReadAfterWhatWasSent)
{
    auto [a, b] = MemoryConnection::makePair();
    ASSERT_TRUE(test::run(a->send(header(MessageType::resume))));
    // One frame is already sent when a closes, so b still holds it when it learns of the close.
    a->disconnect();
    EXPECT_FALSE(b->isConnected());
    // What was sent before the close is still delivered; only the read after it fails.
    EXPECT_TRUE(test::run(b->receiveMessage()));
    try {
        test::run(b->receiveMessage());
        FAIL();
    } catch (const TransferError& e) {
        EXPECT_EQ(e, TransferError::connectionLost());
    }
    // The closed end itself refuses to send.
    EXPECT_THROW(test::run(a->send(header(MessageType::resume))), TransferError);
}

TEST(MemoryConnection, SecondReceiveWhileOneIsOutstandingFailsAtOnce)
{
    auto [a, b] = MemoryConnection::makePair();
    // Nothing has been sent yet, so this receive is still outstanding.
    auto pending = b->receiveMessage();
    // The second receive is refused at once, and the first keeps waiting: the pause sent next
    // reaches it.
    EXPECT_THROW(test::run(b->receiveMessage()), std::logic_error);
    ASSERT_TRUE(test::run(a->send(header(MessageType::pause))));
    EXPECT_EQ(test::run(std::move(pending))->header.type, MessageType::pause);
}

TEST(MemoryConnection, HostileBytesEndTheReadWithTheReadersError)
{
    auto [a, b] = MemoryConnection::makePair();
    auto h = header(MessageType::chunkData);
    // The payload is larger than the reader accepts, so the error carries this size.
    h.payloadSize = 2'000'000;
    // Only the encoded head goes on the wire, with no body: the read must fail on the head alone.
    a->sendRaw(WireFormat::encodeHead(h));
    try {
        test::run(b->receiveMessage());
        FAIL();
    } catch (const TransferError& e) {
        EXPECT_EQ(e, TransferError::recordTooLarge(2'000'000));
    }
    EXPECT_FALSE(b->isConnected()) << "an oversized payload closes the connection";
}

} // namespace
} // namespace zuvo
