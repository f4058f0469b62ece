#pragma once

#include "Platform/Completion.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Destination/PreFlightAnswer.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zuvo {

class TransferEngine;

// The destination's answers to the source's pre-flight question which of its files exist
// here. From the end of pairing the destination answers whatever its screens show (the account
// still being chosen, a warning open): until its run takes the connection over, the answers
// are given here, against the home the account chosen so far gives, and tell the source that
// this side's user has not yet started the transfer. Any other frame read meanwhile (the
// manifest, a source that did not wait) is kept for the run. Every question gets its answer:
// one that cannot be answered is refused, with the reason.
//
// Lives on the main thread, owned by the engine; its reading stops with the engine.
class PreFlightResponder {
public:
    // Where received paths land at the moment a question comes.
    using HomeRule = std::function<ReceivedPathRule()>;

    PreFlightResponder(TransferEngine& engine, HomeRule homeRule);
    PreFlightResponder(const PreFlightResponder&) = delete;
    PreFlightResponder& operator=(const PreFlightResponder&) = delete;

    // Answers each question as it comes, until the run takes over.
    void start();

    // The run takes the connection over: returns once nothing is read here any more. A frame
    // read meanwhile is put back for the run's first receive.
    QCoro::Task<> handOver();

    // Sends the answer to one question, made off the main thread: the request may list every
    // file of a home. `awaitingUser` tells the source that the manifest would wait for this
    // side's user. The accounts go as the engine's accounts exchange says: the source's are
    // handed on, this side's told. Throws on a question without payload, an undecodable one and
    // a failed send.
    static QCoro::Task<> answer(TransferEngine& engine, const ReceivedMessage& question, ReceivedPathRule rule,
                                bool awaitingUser);
    // As answer(), but a question that cannot be answered is refused with the reason, so that
    // the source's wait for it ends; only a failed send is thrown.
    static QCoro::Task<> answerOrRefuse(TransferEngine& engine, const ReceivedMessage& question,
                                        ReceivedPathRule rule, bool awaitingUser);
    // Tells the source that its question is not answered, and why.
    static QCoro::Task<> refuse(TransferEngine& engine, QString reason);

private:
    // Paths the helper is asked about at once, at most: its own limit.
    static constexpr size_t kHelperBatch = 4096;

    QCoro::Task<> answerUntilHandedOver();
    // Has the helper tell, for `owner`, what is at the paths this program could not look at.
    static QCoro::Task<> lookThroughHelper(TransferEngine& engine, PreFlightAnswer::Exchange& exchange, QString owner);

    TransferEngine& m_engine;
    HomeRule m_homeRule;
    bool m_handingOver = false;
    // Filled when the reading here ends; none before start().
    std::optional<Completion<>> m_ended;
};

} // namespace zuvo
