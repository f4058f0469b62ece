/*
 * These tests run TransferSession over a loopback TLS pair and over plain TCP listeners. They
 * cover certificate capture and pinning, framed messages in both directions, header and frame
 * limits, and how a session ends or is cancelled. Small helpers build chunk headers and repeatable
 * payloads. Another helper runs a task and returns the error it threw. A handshake helper reports
 * whether each side connected and whether the connecting side can really read.
 */
#include "ConnectionManager/NetworkError.h"
#include "ConnectionManager/TlsListener.h"
#include "ConnectionManager/TransferSession.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"
#include "../Transfer/Wire/WireTestFrames.h"
#include "support/LoopbackTls.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <stdexcept>
#include <vector>

namespace zuvo {
namespace {

using test::LoopbackTlsPair;

// Tests compare whole headers, so every field set here has to round-trip; the sequence number is
// the index plus one, so chunk 0 goes out as sequence 1.
MessageHeader chunk(std::uint32_t index, std::uint32_t size)
{
    MessageHeader h;
    h.type = MessageType::chunkData;
    h.transferID = QStringLiteral("T");
    h.sequenceNumber = index + 1;
    h.filePath = QStringLiteral("~/big.bin");
    h.chunkIndex = index;
    h.payloadSize = size;
    return h;
}

// Byte i is (i * 131 + seed) mod 256; with seed 3, byte 1 is 134. Each chunk gets its own seed, so
// chunks arriving swapped or shifted would not match.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed) & 0xFF);
    return bytes;
}

// Runs the task to its end and returns the error if it threw one of type Error; a normal finish
// gives nullopt, and other exception types still propagate.
template<typename Error>
std::optional<Error> failureOf(auto task)
{
    try {
        test::run(std::move(task));
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(TransferSession, BothSidesCaptureTheOthersCertificate)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_TRUE(pair.source->isConnected());
    EXPECT_TRUE(pair.destination->isConnected());
    // Each side's captured certificate, as seen both by its manager and by its session, is the
    // other side's own.
    EXPECT_EQ(pair.sourceCertificates.capturedPeerCertificate(), pair.destinationCertificates.localCertificate());
    EXPECT_EQ(pair.destinationCertificates.capturedPeerCertificate(), pair.sourceCertificates.localCertificate());
    EXPECT_EQ(pair.source->peerCertificate(), pair.destinationCertificates.localCertificate());
    EXPECT_EQ(pair.destination->peerCertificate(), pair.sourceCertificates.localCertificate());
}

TEST(TransferSession, ChunksRoundTripBackToBackInBothDirections)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    constexpr int kChunks = 6;
    // Five chunks of 1 MiB, then a 17-byte one, so the last frame is much shorter than a full
    // chunk; a payload-free transferComplete follows.
    auto sending = [](std::shared_ptr<TransferSession> session) -> QCoro::Task<> {
        for (int i = 0; i < kChunks; ++i) {
            const qsizetype size = i == kChunks - 1 ? 17 : 1'048'576;
            co_await session->send(chunk(std::uint32_t(i), std::uint32_t(size)), pattern(size, i));
        }
        MessageHeader done;
        done.type = MessageType::transferComplete;
        co_await session->send(done);
    };
    // Counts the messages that match what the sender sent, so a clean run gives kChunks + 1, which
    // is 7.
    auto receiving = [](std::shared_ptr<TransferSession> session) -> QCoro::Task<int> {
        int good = 0;
        for (int i = 0; i < kChunks; ++i) {
            const ReceivedMessage m = co_await session->receiveMessage();
            const qsizetype size = i == kChunks - 1 ? 17 : 1'048'576;
            if (m.header == chunk(std::uint32_t(i), std::uint32_t(size)) && m.payload == pattern(size, i))
                ++good;
        }
        const ReceivedMessage last = co_await session->receiveMessage();
        if (last.header.type == MessageType::transferComplete && !last.payload)
            ++good;
        co_return good;
    };
    // Both send tasks are made before either receive runs, and they are awaited only at the end.
    auto toDestination = sending(pair.source);
    auto fromDestination = sending(pair.destination);
    EXPECT_EQ(test::run(receiving(pair.destination)), kChunks + 1);
    EXPECT_EQ(test::run(receiving(pair.source)), kChunks + 1);
    // These check that each sender's task completed.
    EXPECT_TRUE(test::run(std::move(toDestination)));
    EXPECT_TRUE(test::run(std::move(fromDestination)));
}

TEST(TransferSession, ALongRecordLetsTheEventLoopRunWhileItIsRead)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // Two MiB plus 17 bytes, more than a single read takes at once.
    constexpr qsizetype kSize = 2 * 1024 * 1024 + 17;
    // A frame limit keeps the session from reading ahead of its receives, so that the test sees
    // which receive reads the record; reading ahead goes by the same passes.
    pair.destination->setFrameLimit(std::uint32_t(kSize));
    // A header-only message goes first, so that the large record waits behind it.
    MessageHeader first;
    first.type = MessageType::categoryStart;
    MessageHeader record;
    record.type = MessageType::manifest;
    record.payloadSize = std::uint32_t(kSize);
    ASSERT_TRUE(test::run(pair.source->send(first)));
    auto sending = pair.source->send(record, pattern(kSize, 3));
    // The kernel takes what it can hold of the record before the destination reads any of it;
    // reading the first message then leaves the rest waiting, to be read without a wait.
    test::spinFor(std::chrono::milliseconds(50));
    ASSERT_EQ(test::run(pair.destination->receiveMessage())->header, first);

    bool loopRan = false;
    // A zero-delay timer fires only when the event loop gets a turn; if the receive read the whole
    // record without returning to the loop, loopRan would still be false when it resumes.
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    bool loopRanFirst = false;
    auto receiving = [&]() -> QCoro::Task<ReceivedMessage> {
        ReceivedMessage message = co_await pair.destination->receiveMessage();
        loopRanFirst = loopRan;
        co_return message;
    };
    const auto received = test::run(receiving());
    ASSERT_TRUE(received);
    EXPECT_TRUE(loopRanFirst) << "the whole record was read in one pass of the loop";
    EXPECT_EQ(received->header, record);
    EXPECT_EQ(received->payload, pattern(kSize, 3));
    EXPECT_TRUE(test::run(std::move(sending)));
}

TEST(TransferSession, HeaderLengthLimitOverTls)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // A JSON header of exactly 1,048,576 bytes is accepted and one byte more is rejected.
    const MessageHeader largest = test::headerOfJsonSize(1'048'576);
    ASSERT_TRUE(test::run(pair.source->send(largest)));
    const auto received = test::run(pair.destination->receiveMessage());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->header, largest);

    ASSERT_TRUE(test::run(pair.source->send(test::headerOfJsonSize(1'048'577))));
    const auto error = failureOf<TransferError>(pair.destination->receiveMessage());
    ASSERT_TRUE(error);
    // Receiving the oversized header throws with this text.
    EXPECT_EQ(error->description(), "Invalid protocol message: Invalid header length: 1048577");
}

TEST(TransferSession, AFrameLimitBoundsHeadersUntilItIsLifted)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // With the limit set, a header the size of maxPairingPayload still passes.
    pair.destination->setFrameLimit(WireFormat::maxPairingPayload);
    const MessageHeader atLimit = test::headerOfJsonSize(WireFormat::maxPairingPayload);
    ASSERT_TRUE(test::run(pair.source->send(atLimit)));
    EXPECT_EQ(test::run(pair.destination->receiveMessage())->header, atLimit);

    // Clearing the limit brings back the full maxHeaderLength.
    pair.destination->setFrameLimit(std::nullopt);
    const MessageHeader largest = test::headerOfJsonSize(WireFormat::maxHeaderLength);
    ASSERT_TRUE(test::run(pair.source->send(largest)));
    EXPECT_EQ(test::run(pair.destination->receiveMessage())->header, largest);

    pair.destination->setFrameLimit(WireFormat::maxPairingPayload);
    ASSERT_TRUE(test::run(pair.source->send(test::headerOfJsonSize(WireFormat::maxPairingPayload + 1))));
    const auto error = failureOf<TransferError>(pair.destination->receiveMessage());
    ASSERT_TRUE(error);
    // The reported length is maxPairingPayload plus one, which is 65537 here.
    EXPECT_EQ(error->description(), "Invalid protocol message: Invalid header length: 65537");
    EXPECT_FALSE(pair.destination->isConnected()) << "an untrusted peer that sends one is not read further";
}

// A peer that closes between frames ended the session; one that closes inside a frame cut it
// short, which is a loss whatever it said after.
TEST(TransferSession, PeerClosingBetweenFramesEndsTheSessionAndMidFrameLosesIt)
{
    struct Case {
        const char* name;
        QByteArray payload;
        TransferError failure;
    };
    // Both cases announce a 100-byte payload: the first sends all of it, while the second sends
    // only the nine bytes of "only part".
    const std::vector<Case> cases = {
        {"between frames", pattern(100, 1), TransferError::peerEnded()},
        // A header that announces a payload which never comes.
        {"mid-frame", "only part", TransferError::connectionLost()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsPair pair;
        ASSERT_TRUE(pair.ok());
        ASSERT_TRUE(test::run(pair.source->send(chunk(0, 100), c.payload)));
        pair.source->disconnect();
        EXPECT_FALSE(pair.source->isConnected());
        // Only the full frame can be received before the close is seen.
        if (c.payload.size() == 100) {
            ASSERT_TRUE(test::run(pair.destination->receiveMessage())) << "the whole frame arrives first";
        }
        const auto error = failureOf<TransferError>(pair.destination->receiveMessage());
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.failure);
        // The same error comes back again, so the session stays failed.
        const auto again = failureOf<TransferError>(pair.destination->receiveMessage());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, c.failure);
    }
}

TEST(TransferSession, FramesSentBeforeTheOwnerDisconnectsStillArrive)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    MessageHeader error;
    error.type = MessageType::error;
    error.errorCode = QStringLiteral("pairing_failed");
    ASSERT_TRUE(test::run(pair.source->send(error)));
    // Dropping the sending session right after send completes still delivers the error frame.
    pair.source.reset();
    const auto received = test::run(pair.destination->receiveMessage());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->header, error);
}

// The owner hears how the connection ended when it did not end it itself, before a waiting
// receive fails; what the peer sent before it closed is still there to receive.
TEST(TransferSession, TellsHowTheConnectionEndedWhenThisSideDidNotEndIt)
{
    using End = TransferSession::End;
    // No told value means the callback must never be called.
    struct Case {
        const char* name;
        std::function<void(LoopbackTlsPair&)> end;
        std::optional<End> told;
    };
    const std::vector<Case> cases = {
        {"the peer disconnects", [](LoopbackTlsPair& pair) { pair.source->disconnect(); }, End::peerClosed},
        {"the peer's program ends", [](LoopbackTlsPair& pair) { pair.source.reset(); }, End::peerClosed},
        {"an owed reply does not come",
         [](LoopbackTlsPair& pair) { pair.destination->expectReplyWithin(std::chrono::milliseconds(1)); }, End::lost},
        {"this side disconnects", [](LoopbackTlsPair& pair) { pair.destination->disconnect(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsPair pair;
        ASSERT_TRUE(pair.ok());
        MessageHeader last;
        last.type = MessageType::resume;
        ASSERT_TRUE(test::run(pair.source->send(last)));
        // Gives the resume frame time to arrive before the connection ends.
        test::spinFor(std::chrono::milliseconds(20));

        std::optional<End> told;
        int calls = 0;
        pair.destination->whenEnded([&](End end) {
            told = end;
            ++calls;
        });
        c.end(pair);
        if (c.told)
            ASSERT_TRUE(test::waitUntil([&] { return told.has_value(); }));
        else
            test::spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(told, c.told);
        if (c.told == End::peerClosed) {
            const auto received = test::run(pair.destination->receiveMessage());
            ASSERT_TRUE(received) << "what came before the end is received";
            EXPECT_EQ(received->header.type, MessageType::resume);
            EXPECT_TRUE(failureOf<TransferError>(pair.destination->receiveMessage()));
        }
        // However the connection ended, the callback runs at most once.
        EXPECT_LE(calls, 1);
    }

    // A receive that waits fails only after the owner was told.
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // The receive starts before the disconnect; the callback records whether it had already
    // finished.
    auto waiting = pair.destination->receiveMessage();
    std::optional<bool> waitingEndedFirst;
    pair.destination->whenEnded([&](End) { waitingEndedFirst = waiting.isReady(); });
    pair.source->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return waitingEndedFirst.has_value(); }));
    EXPECT_FALSE(*waitingEndedFirst);
    EXPECT_TRUE(failureOf<TransferError>(std::move(waiting)));
}

TEST(TransferSession, OversizedPayloadIsRefusedAndClosesTheSession)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // The header announces 1,048,577 payload bytes but sends none, and the size alone is refused.
    ASSERT_TRUE(test::run(pair.source->send(chunk(0, 1'048'577))));
    const auto error = failureOf<TransferError>(pair.destination->receiveMessage());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, TransferError::recordTooLarge(1'048'577));
    EXPECT_FALSE(pair.destination->isConnected());
    // Closing the session on refusal also ends the peer's reads.
    EXPECT_TRUE(failureOf<TransferError>(pair.source->receiveMessage())) << "the peer sees the connection end";
}

TEST(TransferSession, SecondReceiveWhileOneIsOutstandingFailsAtOnce)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // The first receive stays outstanding, so a second one throws a logic_error, under a 500 ms
    // bound.
    auto first = pair.destination->receiveMessage();
    EXPECT_THROW(test::run(pair.destination->receiveMessage(), std::chrono::milliseconds(500)), std::logic_error);
    MessageHeader resume;
    resume.type = MessageType::resume;
    ASSERT_TRUE(test::run(pair.source->send(resume)));
    // The first receive still gets the later message.
    EXPECT_EQ(test::run(std::move(first))->header.type, MessageType::resume);
}

TEST(TransferSession, DroppingTheSessionWhileAReceiveWaitsCancelsIt)
{
    LoopbackTlsPair pair;
    ASSERT_TRUE(pair.ok());
    // The receive is left waiting; 20 ms lets it start before the session is destroyed.
    auto waiting = pair.destination->receiveMessage();
    test::spinFor(std::chrono::milliseconds(20));
    pair.destination.reset();
    const auto error = failureOf<TransferError>(std::move(waiting));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, TransferError::connectionCancelled());
}

TEST(TransferSession, CancellingWhileConnectWaitsIsConnectionCancelled)
{
    // A listener that accepts the TCP connection and never answers the handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    CertificateManager certificates;
    certificates.createEphemeralIdentity();
    // The connecting side's parameters are made with false; the listener further down uses true.
    TransferSession session(QHostAddress(QHostAddress::LocalHost), silent.serverPort(),
                            certificates.makeTLSParameters(false));
    auto connecting = session.connect();
    // Waits until the TCP connection is accepted, then lets the handshake start before
    // disconnecting.
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }));
    test::spinFor(std::chrono::milliseconds(50));
    session.disconnect();
    const auto error = failureOf<TransferError>(std::move(connecting));
    ASSERT_TRUE(error);
    // A disconnect during connect reports cancellation, not a network failure.
    EXPECT_EQ(*error, TransferError::connectionCancelled());
    EXPECT_FALSE(session.isConnected());
}

TEST(TransferSession, RefusedConnectionFailsConnect)
{
    // Listening and then closing yields a local port with nothing behind it, so connecting is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    CertificateManager certificates;
    certificates.createEphemeralIdentity();
    TransferSession session(QHostAddress(QHostAddress::LocalHost), port, certificates.makeTLSParameters(false));
    const auto error = failureOf<NetworkError>(session.connect());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->posixError(), ECONNREFUSED);
    EXPECT_FALSE(session.isConnected());
}

// Records the loopback outcome along with whether each side's connect finished without error.
struct Handshake {
    test::LoopbackOutcome outcome;
    bool listenerConnected = false;
    bool connectorConnected = false;
    // A connector whose handshake "succeeded" before the listener refused it learns of the
    // refusal at its first read.
    bool connectorUsable = false;
};

// Connects the two managers over loopback; a missing outcome leaves every flag false. When both
// sides connected, the listener sends one message, and the connector counts as usable only if its
// receive returns it. A throw leaves it false.
Handshake handshake(CertificateManager& listener, CertificateManager& connector)
{
    Handshake h;
    auto outcome = test::run(test::connectOverLoopback(listener, connector));
    if (!outcome)
        return h;
    h.outcome = *outcome;
    h.listenerConnected = !outcome->listeningError;
    h.connectorConnected = !outcome->connectingError;
    if (h.listenerConnected && h.connectorConnected) {
        MessageHeader ping;
        ping.type = MessageType::resume;
        test::run(outcome->listening->send(ping));
        try {
            h.connectorUsable = test::run(outcome->connecting->receiveMessage()).has_value();
        } catch (const std::exception&) {
        }
    }
    return h;
}

TEST(TransferSession, PinnedCertificates)
{
    CertificateManager source, destination, stranger;
    source.createEphemeralIdentity();
    destination.createEphemeralIdentity();
    stranger.createEphemeralIdentity();
    QByteArray oneByteOff = source.localCertificate();
    // Flips the lowest bit of the last byte, so it differs from the listener's certificate in one
    // byte.
    oneByteOff[oneByteOff.size() - 1] = char(oneByteOff.back() ^ 1);

    // The connecting side pinned a certificate that differs from the listener's in one byte.
    destination.pinRemoteCertificate(oneByteOff);
    Handshake h = handshake(source, destination);
    EXPECT_FALSE(h.connectorConnected);
    EXPECT_FALSE(h.listenerConnected);
    ASSERT_TRUE(h.outcome.connectingError);
    // The connector's failure is a NetworkError.
    EXPECT_THROW(std::rethrow_exception(h.outcome.connectingError), NetworkError);

    // The identical certificate is accepted.
    destination.pinRemoteCertificate(source.localCertificate());
    h = handshake(source, destination);
    EXPECT_TRUE(h.connectorConnected && h.listenerConnected && h.connectorUsable);

    // The listening side pinned the destination; a stranger is refused inside its handshake.
    source.pinRemoteCertificate(destination.localCertificate());
    // Only the listener holds a pin now, so the refusal can come only from its side.
    destination.discardPinnedCertificate();
    h = handshake(source, stranger);
    EXPECT_FALSE(h.listenerConnected);
    // The connector may finish its handshake, but then it cannot read.
    EXPECT_FALSE(h.connectorConnected && h.connectorUsable);
    h = handshake(source, destination);
    EXPECT_TRUE(h.connectorConnected && h.listenerConnected && h.connectorUsable);

    // After the pin is discarded any certificate is accepted and captured anew.
    source.discardPinnedCertificate();
    h = handshake(source, stranger);
    EXPECT_TRUE(h.connectorConnected && h.listenerConnected && h.connectorUsable);
    // The stranger's certificate replaces the captured one.
    EXPECT_EQ(source.capturedPeerCertificate(), stranger.localCertificate());
}

TEST(TransferSession, PeerWithoutCertificate)
{
    // No identity is created for anonymous, so it offers no certificate.
    CertificateManager source, anonymous;
    source.createEphemeralIdentity();

    Handshake h = handshake(source, anonymous);
    EXPECT_TRUE(h.listenerConnected && h.connectorConnected && h.connectorUsable)
        << "nothing pinned: a peer without a certificate is accepted";
    EXPECT_FALSE(source.capturedPeerCertificate());
    EXPECT_FALSE(h.outcome.listening->peerCertificate());

    // Any pin counts here; the listener pins its own certificate, which the anonymous peer cannot
    // match.
    source.pinRemoteCertificate(source.localCertificate());
    h = handshake(source, anonymous);
    EXPECT_FALSE(h.listenerConnected) << "pinned: a peer without a certificate is refused";
    EXPECT_FALSE(h.connectorConnected && h.connectorUsable);
}

TEST(TransferSession, VerifyRuleRejectsOnceTheManagerIsGone)
{
    CertificateManager source;
    source.createEphemeralIdentity();
    // These parameters outlive the manager that made them, which is destroyed at the end of the
    // block.
    std::optional<TlsParameters> orphaned;
    {
        CertificateManager destination;
        destination.createEphemeralIdentity();
        orphaned = destination.makeTLSParameters(false);
    }
    TlsListener listener(source.makeTLSParameters(true));
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    std::shared_ptr<TransferSession> accepted;
    // Keeps the listener's session for the connection so that its side of the handshake can be
    // run.
    QObject::connect(&listener, &TlsListener::sessionAccepted, [&](auto session) { accepted = session; });
    TransferSession session(QHostAddress(QHostAddress::LocalHost), listener.serverPort(), *orphaned);
    auto connecting = session.connect();
    ASSERT_TRUE(test::waitUntil([&] { return bool(accepted); }));
    auto listening = accepted->connect();
    // Both the connecting side and the listening side fail with a NetworkError.
    EXPECT_TRUE(failureOf<NetworkError>(std::move(connecting)));
    EXPECT_TRUE(failureOf<NetworkError>(std::move(listening)));
}

} // namespace
} // namespace zuvo
