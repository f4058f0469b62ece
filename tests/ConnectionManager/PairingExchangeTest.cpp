/*
 * Runs the pairing exchange between a source and a destination over in-memory connections, with a
 * fake clock driving the source's pairing session. The fixture's attempt plays one whole exchange:
 * it creates the source task, runs the destination to its end, then runs the source, records
 * confirmations as the connection manager would, and closes everything. Other tests write frames
 * by hand to check when the source counts a failed attempt, how the destination follows the
 * source's remaining time, and which first frames and error words each side recognises.
 */
#include "ConnectionManager/PairingExchange.h"
#include "support/FrameRelay.h"
#include "ConnectionManager/PairingSpake.h"
#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Outcome = PairingExchange::Outcome;

// Fixed fingerprints that each side presents as its own certificate and expects to see from the
// other.
const QByteArray kDestinationCert = PairingExchange::fingerprint("destination certificate");
const QByteArray kSourceCert = PairingExchange::fingerprint("source certificate");

class PairingExchangeTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    PairingManager source{clock};
    QString code;

    // Each test starts with a fresh session and its code.
    void SetUp() override { code = source.generateSession().code; }

    // Any code other than the real one: 000000, or 000001 when the real code is 000000.
    QString wrongCode() const { return code == "000000" ? "000001" : "000000"; }

    struct Result {
        Outcome destination;
        Outcome source;
    };

    // One attempt over a fresh connection; the destination closes it unless paired, and the
    // source records the confirmations when paired, as the connection manager does. `relayed`
    // puts a machine in the middle with its own certificate on each leg, forwarding the frames
    // unchanged.
    Result attempt(const QString& typed, bool relayed = false)
    {
        // The two ends of a pair are the two sides of one connection.
        auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
        std::shared_ptr<TransferConnection> destinationSide = destinationEnd;
        std::shared_ptr<TransferConnection> sourceSide = sourceEnd;
        QByteArray destinationSeesSource = kSourceCert;
        QByteArray sourceSeesDestination = kDestinationCert;
        std::optional<QCoro::Task<>> toSource, toDestination;
        // With a relay, the source talks to a third end, relayFrames copies frames both ways
        // between sourceEnd and that end, and each side sees the relay's fingerprint rather than
        // the other side's.
        if (relayed) {
            auto [relayToSource, sourceFacing] = test::MemoryConnection::makePair();
            sourceSide = sourceFacing;
            destinationSeesSource = PairingExchange::fingerprint("relay certificate towards the destination");
            sourceSeesDestination = PairingExchange::fingerprint("relay certificate towards the source");
            toSource = test::relayFrames(sourceEnd, relayToSource);
            toDestination = test::relayFrames(relayToSource, sourceEnd);
        }

        // The source task is created before the destination runs and is only awaited afterwards,
        // so the destination has a source to talk to.
        auto sourceRun = PairingExchange::runSource(sourceSide, &source, sourceSeesDestination, kSourceCert);
        const auto destinationOutcome = test::run(
            PairingExchange::runDestination(destinationSide, typed, kDestinationCert, destinationSeesSource));
        EXPECT_TRUE(destinationOutcome.has_value());
        // A destination that did not pair closes its end, which lets the source's run finish too.
        if (destinationOutcome != Outcome::paired)
            destinationSide->disconnect();
        const auto sourceOutcome = test::run(std::move(sourceRun));
        EXPECT_TRUE(sourceOutcome.has_value());
        // On pairing, the source confirms both ways, as the connection manager does.
        if (sourceOutcome == Outcome::paired) {
            source.confirmRemotely();
            source.confirmLocally();
        }
        // Closing both ends lets the relay tasks end, and they are then drained.
        destinationSide->disconnect();
        sourceSide->disconnect();
        if (toSource)
            test::run(std::move(*toSource));
        if (toDestination)
            test::run(std::move(*toDestination));
        // A missing outcome has already failed an EXPECT above; here it maps to unexpectedFrame.
        return {destinationOutcome.value_or(Outcome::unexpectedFrame), sourceOutcome.value_or(Outcome::unexpectedFrame)};
    }
};

TEST_F(PairingExchangeTest, TheRightCodePairsBothSides)
{
    const Result result = attempt(code);
    EXPECT_EQ(result.destination, Outcome::paired);
    EXPECT_EQ(result.source, Outcome::paired);
    EXPECT_TRUE(source.isLocallyConfirmed());
    EXPECT_TRUE(source.isRemotelyConfirmed());
    // A success leaves the failure count at zero.
    EXPECT_EQ(source.failedAttempts(), 0);
}

TEST_F(PairingExchangeTest, AWrongCodeFailsBothSidesAndARetryWithTheRightOnePairs)
{
    Result result = attempt(wrongCode());
    EXPECT_EQ(result.destination, Outcome::mismatch);
    EXPECT_EQ(result.source, Outcome::mismatch);
    EXPECT_FALSE(source.isRemotelyConfirmed());
    // The wrong code costs one attempt, but the session lives on for the retry.
    EXPECT_EQ(source.failedAttempts(), 1);

    result = attempt(code);
    EXPECT_EQ(result.destination, Outcome::paired);
    EXPECT_EQ(result.source, Outcome::paired);
}

TEST_F(PairingExchangeTest, AnExpiredSessionRefusesEvenTheRightCode)
{
    // Sixty seconds uses up the whole session (17.5 s leaves 42.5 s in a later test), so both
    // sides are refused.
    clock.advance(60s);
    const Result result = attempt(code);
    EXPECT_EQ(result.destination, Outcome::refused);
    EXPECT_EQ(result.source, Outcome::refused);
    EXPECT_FALSE(source.isRemotelyConfirmed());
}

TEST_F(PairingExchangeTest, AfterThreeFailuresTheFourthAttemptIsRefusedForTheAttempts)
{
    // Three wrong codes use up the attempts and end the session.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt(wrongCode()).source, Outcome::mismatch);
    EXPECT_TRUE(source.isExpired()) << "the third failure ends the session";
    const Result fourth = attempt(code);
    // Although the session has also expired, the fourth attempt is reported as exhausted, not
    // refused.
    EXPECT_EQ(fourth.destination, Outcome::exhausted);
    EXPECT_EQ(fourth.source, Outcome::exhausted);
    EXPECT_FALSE(source.isRemotelyConfirmed());
}

TEST_F(PairingExchangeTest, ARelayInTheMiddleFailsBothSidesWithTheRightCode)
{
    // The relay forwards frames unchanged, but the certificates each side sees differ from what
    // the other presents, so even the right code fails, and it costs one attempt.
    const Result result = attempt(code, /*relayed=*/true);
    EXPECT_EQ(result.destination, Outcome::mismatch);
    EXPECT_EQ(result.source, Outcome::mismatch);
    EXPECT_FALSE(source.isRemotelyConfirmed());
    EXPECT_EQ(source.failedAttempts(), 1);
}

TEST_F(PairingExchangeTest, TheSourceCountsAnAttemptThatEndsBeforeTheFinish)
{
    auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
    auto sourceRun = PairingExchange::runSource(sourceEnd, &source, kDestinationCert, kSourceCert);
    // A share, and then the destination goes away without proving anything.
    auto spake = makePairingSpake2(Spake2::Role::A, "123456", {}, {});
    const auto share = spake->share();
    Json json = Json::object();
    json::Writer(json).put("pA", QByteArray(reinterpret_cast<const char*>(share.data()), qsizetype(share.size())));
    const QByteArray request = json::dump(json);
    MessageHeader header;
    header.type = MessageType::pairingConfirm;
    header.payloadSize = std::uint32_t(request.size());
    ASSERT_TRUE(test::run(destinationEnd->send(header, request)));
    const auto response = test::run(destinationEnd->receiveMessage());
    ASSERT_TRUE(response);
    // The source's response has an empty transfer ID and sequence number zero.
    EXPECT_EQ(response->header.type, MessageType::pairingResponse);
    EXPECT_EQ(response->header.transferID, "");
    EXPECT_EQ(response->header.sequenceNumber, 0u);
    // Leaving after the response without sending a proof is counted as a mismatch.
    destinationEnd->disconnect();
    EXPECT_EQ(test::run(std::move(sourceRun)), Outcome::mismatch);
    EXPECT_EQ(source.failedAttempts(), 1);
}

// The source's answer says how long its session has left, so the destination counts down to
// the same moment; an answer without a usable figure (an older source) leaves its count alone.
TEST_F(PairingExchangeTest, TheDestinationFollowsTheTimeTheSourceHasLeft)
{
    // 17.5 s into the session leaves 42.5 s of the 60 s window.
    clock.advance(17500ms);
    PairingManager destination{clock};
    auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
    auto sourceRun = PairingExchange::runSource(sourceEnd, &source, kDestinationCert, kSourceCert);
    // The cases without a usable figure expect the destination's count to stay at the full 60 s
    // after this call.
    destination.acceptPeerCode(QString());
    EXPECT_EQ(test::run(PairingExchange::runDestination(destinationEnd, wrongCode(), kDestinationCert, kSourceCert,
                                                        &destination)),
              Outcome::mismatch);
    destinationEnd->disconnect();
    EXPECT_EQ(test::run(std::move(sourceRun)), Outcome::mismatch);
    // The destination has taken on the source's remaining 42.5 s.
    EXPECT_DOUBLE_EQ(destination.secondsRemaining(), 42.5);

    const struct {
        const char* what;
        const char* field;
        double left;
    } cases[] = {
        {"no figure", "", 60},
        {"a text", R"(,"secondsRemaining":"12")", 60},
        {"a negative figure", R"(,"secondsRemaining":-3)", 60},
        {"more than a window", R"(,"secondsRemaining":500)", 60},
        {"a figure", R"(,"secondsRemaining":12.25)", 12.25},
    };
    // A hand-made source answer has unusable pB and confirmB fields, so each run ends in mismatch,
    // and only secondsRemaining changes: a text, a negative figure or more than the 60 s window
    // all leave 60.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [toSource, fromDestination] = test::MemoryConnection::makePair();
        destination.acceptPeerCode(QString());
        const QByteArray answer = QByteArray(R"({"pB":"AA==","confirmB":"AA==")") + c.field + "}";
        // Reads the destination's request, then sends the prepared answer as a pairingResponse.
        auto answering = [](std::shared_ptr<test::MemoryConnection> end, QByteArray payload) -> QCoro::Task<> {
            co_await end->receiveMessage();
            MessageHeader header;
            header.type = MessageType::pairingResponse;
            header.payloadSize = std::uint32_t(payload.size());
            co_await end->send(header, payload);
        }(fromDestination, answer);
        EXPECT_EQ(test::run(PairingExchange::runDestination(toSource, code, kDestinationCert, kSourceCert, &destination)),
                  Outcome::mismatch);
        // The answering task is drained before the count is checked.
        test::run(std::move(answering));
        EXPECT_DOUBLE_EQ(destination.secondsRemaining(), c.left);
    }
}

// Any other first frame is dropped without counting an attempt; the destination's word that its
// user ended the session is told apart from it, and a source's own refusal is no such word.
TEST_F(PairingExchangeTest, AnyOtherFirstFrameIsDroppedWithoutCountingAnAttempt)
{
    // Builds a bare header, with an error code only when one is given.
    const auto frame = [](MessageType type, const char* errorCode = nullptr) {
        MessageHeader header;
        header.type = type;
        if (errorCode)
            header.errorCode = QString::fromLatin1(errorCode);
        return header;
    };
    // Only the ended code is read as the destination's user ending the session; a manifest or a
    // refusal code is unexpected, and none of them costs an attempt.
    const struct {
        const char* what;
        MessageHeader first;
        Outcome outcome;
    } cases[] = {
        {"another kind", frame(MessageType::manifest), Outcome::unexpectedFrame},
        {"its user ended the session", frame(MessageType::error, PairingExchange::kEndedCode), Outcome::ended},
        {"a refusal", frame(MessageType::error, PairingExchange::kRefusalCode), Outcome::unexpectedFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
        auto sourceRun = PairingExchange::runSource(sourceEnd, &source, kDestinationCert, kSourceCert);
        ASSERT_TRUE(test::run(destinationEnd->send(c.first)));
        EXPECT_EQ(test::run(std::move(sourceRun)), c.outcome);
        EXPECT_EQ(source.failedAttempts(), 0);
        EXPECT_FALSE(source.isRemotelyConfirmed());
    }
}

// What the destination reads in a word from the source while no attempt runs: a refusal says by
// its text whether the window closed or the attempts were used up, any other text (an older
// source's) counting as the window closing; the end of the session; nothing else.
TEST_F(PairingExchangeTest, TheDestinationReadsWhyTheSourceEndedTheSession)
{
    const auto word = [](MessageType type, const char* code, const QString& text) {
        ReceivedMessage frame;
        frame.header.type = type;
        frame.header.errorCode = QString::fromLatin1(code);
        frame.header.errorMessage = text;
        return frame;
    };
    // The texts of the two refusal reasons, as the source sends them in errorMessage.
    const QString expired = ConnectionError::pairingExpired().description();
    const QString used = ConnectionError::pairingAttemptsUsed().description();
    // A refusal whose text matches neither description counts as the window closing; another error
    // code, or any frame that is not an error, gives no reason.
    const struct {
        const char* what;
        ReceivedMessage frame;
        std::optional<ConnectionError> why;
    } cases[] = {
        {"the window closed", word(MessageType::error, PairingExchange::kRefusalCode, expired),
         ConnectionError::pairingExpired()},
        {"the attempts were used up", word(MessageType::error, PairingExchange::kRefusalCode, used),
         ConnectionError::pairingAttemptsUsed()},
        {"a refusal in other words", word(MessageType::error, PairingExchange::kRefusalCode, QStringLiteral("No.")),
         ConnectionError::pairingExpired()},
        {"its user ended the session", word(MessageType::error, PairingExchange::kEndedCode, QString()),
         ConnectionError::peerEndedSession()},
        {"another error", word(MessageType::error, "disk_full", used), std::nullopt},
        {"another kind", word(MessageType::manifest, PairingExchange::kRefusalCode, used), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PairingExchange::departure(c.frame), c.why);
    }
}

// The source closed the connection without reading the request (it gave the place to another):
// nothing was attempted, and the destination may send the same proof again.
TEST_F(PairingExchangeTest, AConnectionClosedBeforeTheSourceAnswersLeavesTheAttemptUnanswered)
{
    auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
    // The source's end is closed before the request is sent, so the request is never read.
    sourceEnd->disconnect();
    EXPECT_EQ(test::run(PairingExchange::runDestination(destinationEnd, code, kDestinationCert, kSourceCert)),
              Outcome::unanswered);
    EXPECT_EQ(source.failedAttempts(), 0);
    // Since no attempt was counted, the same code still pairs afterwards.
    EXPECT_EQ(attempt(code).destination, Outcome::paired);
}

// The source hears of an attempt as its request arrives, before it answers.
TEST_F(PairingExchangeTest, TheSourceIsToldAnAttemptBeganOnlyByAPairingRequest)
{
    // Only a pairingConfirm request should trigger the callback; a manifest should not.
    for (const MessageType first : {MessageType::manifest, MessageType::pairingConfirm}) {
        SCOPED_TRACE(enumToString(first).toStdString());
        auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
        int begun = 0;
        auto sourceRun = PairingExchange::runSource(sourceEnd, &source, kDestinationCert, kSourceCert, std::nullopt,
                                                    [&] { ++begun; });
        MessageHeader header;
        header.type = first;
        ASSERT_TRUE(test::run(destinationEnd->send(header)));
        // Disconnecting straight after the frame lets the source's run end without waiting for
        // more.
        destinationEnd->disconnect();
        test::run(std::move(sourceRun));
        EXPECT_EQ(begun, first == MessageType::pairingConfirm ? 1 : 0);
    }
}

TEST_F(PairingExchangeTest, AMalformedShareCountsAsAFailedAttempt)
{
    auto [destinationEnd, sourceEnd] = test::MemoryConnection::makePair();
    auto sourceRun = PairingExchange::runSource(sourceEnd, &source, kDestinationCert, kSourceCert);
    MessageHeader header;
    header.type = MessageType::pairingConfirm;
    // The share decodes but is not usable, which counts as a failed attempt rather than as an
    // unexpected frame.
    const QByteArray request = R"({"pA":"AA=="})";
    header.payloadSize = std::uint32_t(request.size());
    ASSERT_TRUE(test::run(destinationEnd->send(header, request)));
    EXPECT_EQ(test::run(std::move(sourceRun)), Outcome::mismatch);
    EXPECT_EQ(source.failedAttempts(), 1);
}

} // namespace
} // namespace zuvo
