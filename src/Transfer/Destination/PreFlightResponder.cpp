#include "Transfer/Destination/PreFlightResponder.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/TransferError.h"

#include <algorithm>
#include <utility>

namespace zuvo {

PreFlightResponder::PreFlightResponder(TransferEngine& engine, HomeRule homeRule)
    : m_engine(engine)
    , m_homeRule(std::move(homeRule))
{
}

void PreFlightResponder::start()
{
    if (m_ended || m_handingOver)
        return;
    m_ended = Completion<>();
    answerUntilHandedOver();
}

QCoro::Task<> PreFlightResponder::handOver()
{
    m_handingOver = true;
    if (!m_ended)
        co_return;
    const Completion<> ended = *m_ended;
    co_await ended;
}

QCoro::Task<> PreFlightResponder::answerUntilHandedOver()
{
    // A copy: once the engine is gone, nothing of this object may be touched.
    const Completion<> ended = *m_ended;
    // Awaited things are made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    try {
        while (!m_handingOver) {
            QCoro::Task<ReceivedMessage> receiving = m_engine.channel().receive();
            ReceivedMessage message = co_await std::move(receiving);
            if (m_handingOver || message.header.type != MessageType::preFlightConflictRequest) {
                m_engine.channel().putBack(std::move(message));
                break;
            }
            // A failed send ends the reading here, and the run meets the connection as it is.
            QCoro::Task<> answering = answerOrRefuse(m_engine, message, m_homeRule(), true);
            co_await std::move(answering);
        }
    } catch (const ObjectDestroyed&) {
        ended.succeed();
        co_return;
    } catch (const std::exception& error) {
        qCInfo(lcTransferEngine, "The connection ended before the transfer: %s",
               Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    ended.succeed();
}

QCoro::Task<> PreFlightResponder::answerOrRefuse(TransferEngine& engine, const ReceivedMessage& question,
                                                 ReceivedPathRule rule, bool awaitingUser)
{
    std::optional<QString> problem;
    try {
        QCoro::Task<> answering = answer(engine, question, std::move(rule), awaitingUser);
        co_await std::move(answering);
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (const std::exception& error) {
        problem = QString::fromUtf8(error.what());
    }
    if (!problem)
        co_return;
    qCWarning(lcTransferEngine, "Could not answer a pre-flight question: %s", Log::privateUtf8(*problem).constData());
    if (!engine.channel().isConnected())
        throw TransferError::connectionLost();
    co_await refuse(engine, *problem);
}

QCoro::Task<> PreFlightResponder::refuse(TransferEngine& engine, QString reason)
{
    // Like the answers, the refusal belongs to the connection manager's exchange.
    MessageHeader refusal;
    refusal.type = MessageType::error;
    refusal.transferID = engine.transferID();
    refusal.errorCode = QString::fromLatin1(ErrorCode::questionUnanswered);
    refusal.errorMessage = std::move(reason);
    co_await engine.channel().send(std::move(refusal));
}

QCoro::Task<> PreFlightResponder::answer(TransferEngine& engine, const ReceivedMessage& question,
                                         ReceivedPathRule rule, bool awaitingUser)
{
    if (!question.payload)
        throw TransferError::invalidMessage(QStringLiteral("preFlightConflictRequest missing payload"));
    const TransferEngine::AccountsExchange& accounts = engine.accountsExchange();
    std::optional<MachineAccounts> own;
    if (accounts.ownAccounts)
        own = accounts.ownAccounts();
    // Whether anything can be written into the chosen account's home, which the source checks
    // before anything moves.
    std::optional<HomeAccess> access;
    std::optional<QString> chosenAccount;
    if (const UserAccount* chosen = own ? own->chosenAccount() : nullptr) {
        chosenAccount = chosen->username;
        QCoro::Task<HomeAccess> judging = ReceivingHomeAccess::judge(engine.runningAccount(), chosen->username,
                                                                     chosen->homeFolder, engine.helperClient());
        access = co_await engine.whileAlive(std::move(judging));
    }
    // The figures of the destination home's file system let the source check the space, and
    // this computer's enrolment is this computer's to check, once for the home answered against.
    const QString home = rule.homeFolder();
    const std::optional<bool> known = engine.checkedEnrolment(home);
    auto work = [request = *question.payload, rule = std::move(rule), now = engine.clock().now(), awaitingUser,
                 own = std::move(own), access = std::move(access), known,
                 enrolment = known ? TransferEngine::EnrolmentCheck() : engine.enrolmentCheck()] {
        const std::optional<bool> enrolled =
            known ? known : enrolment ? std::optional(enrolment(rule.homeFolder())) : std::nullopt;
        return std::pair(PreFlightAnswer::answer(request, rule, now, VolumeCapacity::of(rule.homeFolder()),
                                                 awaitingUser, own, access, enrolled),
                         enrolled);
    };
    QCoro::Task<std::pair<PreFlightAnswer::Exchange, std::optional<bool>>> answering = onThreadPool(std::move(work));
    auto answered = co_await engine.whileAlive(std::move(answering));
    if (answered.second && !known)
        engine.rememberEnrolment(home, *answered.second);
    PreFlightAnswer::Exchange exchange = std::move(answered.first);
    // What this program may not look at in the receiving account's home, the helper may.
    if (!exchange.unchecked.empty() && chosenAccount) {
        QCoro::Task<> looking = lookThroughHelper(engine, exchange, *chosenAccount);
        co_await std::move(looking);
    }
    // What the source tells counts before the answer leaves: what the source asks next, and what
    // this side's screens say of it, may depend on it.
    const TransferEngine::AccountsExchange& told = engine.accountsExchange();
    if (exchange.sourceAccounts && told.sourceAccountsTold)
        told.sourceAccountsTold(*exchange.sourceAccounts);
    else if (!exchange.sourceAccounts && told.sourceAccountsUntold)
        told.sourceAccountsUntold();
    if (exchange.sourcePolicy && told.sourcePolicyTold)
        told.sourcePolicyTold(*exchange.sourcePolicy);
    // What holds the source's policy here, so that the source names the one that will decide.
    if (engine.isConflictPolicyFixed())
        exchange.answer.conflictPolicyFixed = engine.conflictPolicy();
    exchange.answer.conflictPolicyPromised = engine.promisedConflictPolicy();
    if (!engine.sides().localHostname.isEmpty())
        exchange.answer.hostname = engine.sides().localHostname;
    QCoro::Task<QByteArray> encoding = onThreadPool([exchange = std::move(exchange)] { return exchange.encoded(); });
    QByteArray encoded = co_await engine.whileAlive(std::move(encoding));
    // The answer belongs to the connection manager's exchange: it leaves the numbering alone.
    co_await engine.channel().sendRecord(MessageType::preFlightConflictResponse, std::move(encoded),
                                         "Conflict answer", 0);
}

QCoro::Task<> PreFlightResponder::lookThroughHelper(TransferEngine& engine, PreFlightAnswer::Exchange& exchange,
                                                    QString owner)
{
    QCoro::Task<std::shared_ptr<ZuvoHelperProtocol>> finding = engine.helperClient().getHelperIfAvailable();
    if (!co_await engine.whileAlive(std::move(finding)))
        co_return;
    HelperRequests helper(engine.helperClient());
    QList<HelperFileStatus> told;
    for (size_t first = 0; first < exchange.unchecked.size(); first += kHelperBatch) {
        QStringList targets;
        for (size_t i = first; i < std::min(exchange.unchecked.size(), first + kHelperBatch); ++i)
            targets.append(exchange.unchecked[i].target);
        QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking =
            helper.statusOfFiles(std::move(targets), owner);
        auto [reply, statuses] = co_await engine.whileAlive(std::move(asking));
        // What it cannot tell stays unknown.
        if (!reply.success) {
            qCWarning(lcTransferEngine, "The privileged helper could not tell which files exist: %s",
                      Log::privateUtf8(reply.message.value_or(QString())).constData());
            co_return;
        }
        told.append(std::move(statuses));
    }
    exchange.learn(told, engine.clock().now());
}

} // namespace zuvo
