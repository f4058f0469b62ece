/*
 * Serves the helper's bus methods: each handler copies its arguments into an operation and passes
 * it to serve, which delays the bus reply, runs the operation on the Qt thread pool and sends its
 * results as the reply. Calls are kept per caller, keyed by its unique bus name, and per account,
 * keyed by its user id; identify names a caller asynchronously, and serveCaller then serves its
 * pending queue one call at a time. Callers other than root ask the authorisation service, one
 * question per account at a time, and a refusal is remembered for refusalMemory. Byte budgets
 * bound what unnamed callers, waiting calls, served calls and pending reads may hold, and
 * NameOwnerChanged releases all a departing caller held.
 */
#include "zuvoHelper/HelperService.h"

#include <QDBusMetaType>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <utility>

namespace zuvo::helper {

namespace {

// Counted for every call besides its arguments.
constexpr qint64 kCallOverhead = 256;

// The success flag and the message, in the order of the bus method's return value and its QString
// out-argument.
QVariantList replyOf(const HelperTool::Reply& reply)
{
    return {reply.success, reply.message};
}

// Estimates a call's size: byte arrays by length, strings at two bytes per character, each string
// of a list plus kCallOverhead, anything else as 8 bytes. A 1000-byte array with a 20-character
// path gives 1000 + 40 = 1040.
qint64 argumentBytes(const QVariantList& arguments)
{
    qint64 size = 0;
    for (const QVariant& argument : arguments) {
        switch (argument.metaType().id()) {
        case QMetaType::QByteArray:
            size += argument.toByteArray().size();
            break;
        case QMetaType::QString:
            size += argument.toString().size() * qint64(sizeof(QChar));
            break;
        case QMetaType::QStringList:
            for (const QString& text : argument.toStringList())
                size += text.size() * qint64(sizeof(QChar)) + kCallOverhead;
            break;
        default:
            size += 8;
        }
    }
    return size;
}

} // namespace

HelperService::HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, QObject* parent)
    : HelperService(std::move(bus), std::move(tool), Limits(), parent)
{
}

HelperService::HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, Limits limits,
                             QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_tool(std::move(tool))
    , m_limits(limits)
    , m_check(m_bus)
{
    // Registered so that the lists of maps in the readLocalUsers and statusOfFiles replies can be
    // marshalled.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // A caller that leaves the bus is forgotten with whatever it still had waiting.
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
}

// True only while the last refusal is younger than refusalMemory; an account never refused has no
// refusedAt.
bool HelperService::refusedRecently(const Account& account) const
{
    return account.refusedAt && Clock::now() - *account.refusedAt < m_limits.refusalMemory;
}

// Finds or adds the caller's entry. A new entry is marked as being named and identify starts
// without being awaited, so it runs until it waits for the bus, and the entry returned has no uid
// yet.
HelperService::Caller& HelperService::callerOf(const QString& name)
{
    const auto [found, added] = m_callers.try_emplace(name);
    if (added) {
        found->second.naming = true;
        identify(name);
    }
    return found->second;
}

// Learns the caller's user id from the bus, then either drops the caller and refuses what it
// queued, or records its account and replays its queued calls through take.
QCoro::Task<> HelperService::identify(QString name)
{
    const std::optional<uid_t> uid = co_await m_check.userOf(name);
    // Only this coroutine forgets the caller while it is being named.
    Caller& caller = m_callers.at(name);
    // Cleared first so that forget, here or later in nameOwnerChanged, may remove the entry.
    caller.naming = false;
    // It left while the bus was answering; nameOwnerChanged released its calls then and left
    // removing the entry to this coroutine.
    if (caller.gone) {
        forget(name);
        co_return;
    }
    if (!uid) {
        // The bus no longer knows it: it left, and its calls are answered for no one.
        for (const Request& request : std::exchange(caller.pending, {})) {
            release(caller, request);
            refuse(request.message);
        }
        forget(name);
        co_return;
    }
    caller.uid = *uid;
    // Root is admitted at once; any other caller is checked per call in serveCaller until one of
    // its calls is admitted.
    caller.admitted = ClientCheck::admittedWithoutAsking(*uid);
    // The account entry lives while it has callers; forget counts this back down.
    ++m_accounts[*uid].callers;
    // What it sent meanwhile is taken in the order sent, as if it came now.
    for (Request& request : std::exchange(caller.pending, {})) {
        // Each call gives back its unnamed hold before take places it again under the account's
        // own limits, where it may now be refused or turned away.
        release(caller, request);
        take(name, caller, std::move(request));
    }
}

void HelperService::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    // Only a unique name vanishing passes: its name equals its old owner and the new owner is
    // empty; well-known names changing hands are ignored.
    if (!newOwner.isEmpty() || name != oldOwner)
        return;
    const auto found = m_callers.find(name);
    if (found == m_callers.end())
        return;
    Caller& caller = found->second;
    // What it had waiting goes with it at once; a call being served ends first.
    for (const Request& request : std::exchange(caller.pending, {}))
        release(caller, request);
    // A call still waiting for its question or for room to read is released here; one whose
    // operation already runs is released by serveCaller after its reply.
    if (caller.current && !caller.currentServed) {
        release(caller, *caller.current);
        caller.current.reset();
    }
    // Only a named caller can be queued for its account's turn or be the one asking.
    if (caller.uid) {
        Account& account = m_accounts.at(*caller.uid);
        std::erase(account.waitingTurn, name);
        // Withdrawing the question ends its check as refused, and the turn passes now, since ask
        // returns early for a caller that left.
        if (account.asking == name) {
            m_check.cancel(name);
            passTurn(account);
        }
    }
    caller.gone = true;
    // A serving coroutine removes the caller itself when its loop ends; waking readers lets one
    // parked in roomToRead see that the caller left.
    if (caller.serving) {
        // One waiting for room to read stops waiting.
        freeRoom();
    } else if (!caller.naming) {
        forget(name);
    }
}

// The entry must exist. The account's caller count drops with it, and the account goes at zero
// unless a recent refusal must outlive it.
void HelperService::forget(const QString& name)
{
    const auto caller = m_callers.find(name);
    const std::optional<uid_t> uid = caller->second.uid;
    m_callers.erase(caller);
    if (!uid)
        return;
    const auto account = m_accounts.find(*uid);
    // A refusal is remembered beyond the account's last caller: a new connection buys nothing.
    if (--account->second.callers == 0 && !refusedRecently(account->second))
        m_accounts.erase(account);
}

// Picks where a call's bytes are counted, or nothing when no limit admits it. Admitted callers
// count only against servedBytesPerAccount; other callers' later calls face the per-account call
// count and byte limit and the shared waiting pool.
std::optional<HelperService::Holding> HelperService::placeFor(const Caller& caller, const Account& account,
                                                              qint64 size) const
{
    if (caller.admitted) {
        if (account.servedBytes + size <= m_limits.servedBytesPerAccount)
            return Holding::served;
        return std::nullopt;
    }
    // However full the pool, an account with nothing waiting gets its question asked.
    if (account.waitingCalls == 0)
        return size <= m_limits.waitingBytesPerAccount ? std::optional(Holding::firstWaiting) : std::nullopt;
    // With waitingCallsPerAccount of 4, an account already holding 4 waiting calls has the next
    // one turned away, however small.
    if (account.waitingCalls < m_limits.waitingCallsPerAccount
        && account.waitingBytes + size <= m_limits.waitingBytesPerAccount
        && m_waitingBytes + size <= m_limits.waitingBytes)
        return Holding::waiting;
    return std::nullopt;
}

// Entry for every bus method: the delayed reply makes the handler's own return value unsent, and
// the call is answered later by serveCaller, identify, refuse or turnAway. Its size is
// kCallOverhead plus its arguments; replySize is passed by reads.
void HelperService::serve(Operation operation, qint64 replySize)
{
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QString name = call.service();
    Caller& caller = callerOf(name);
    Request request{call, std::move(operation), kCallOverhead + argumentBytes(call.arguments()), replySize};
    if (caller.uid) {
        take(name, caller, std::move(request));
        return;
    }
    // Kept until the bus names the caller, within what unnamed callers may keep.
    if (caller.pending.size() >= m_limits.waitingCallsPerAccount
        || caller.unnamedBytes + request.size > m_limits.waitingBytesPerAccount
        || m_unnamedBytes + request.size > m_limits.unnamedBytes) {
        turnAway(call);
        return;
    }
    // Counted as unnamed until identify releases it and take holds it again under the account.
    hold(caller, request, Holding::unnamed);
    caller.pending.push_back(std::move(request));
}

// A caller refused within refusalMemory is refused at once, with no new question; admitted callers
// skip that check.
void HelperService::take(const QString& name, Caller& caller, Request request)
{
    const Account& account = m_accounts.at(*caller.uid);
    if (!caller.admitted && refusedRecently(account)) {
        refuse(request.message);
        return;
    }
    const std::optional<Holding> place = placeFor(caller, account, request.size);
    if (!place) {
        turnAway(request.message);
        return;
    }
    hold(caller, request, *place);
    caller.pending.push_back(std::move(request));
    // Starts the serving loop only when none runs and the caller is not queued for its account's
    // turn; otherwise the running loop or passTurn picks the call up.
    if (!caller.serving && !caller.waitingTurn)
        serveCaller(name);
}

void HelperService::refuse(const QDBusMessage& call)
{
    // AccessDenied marks a refusal by authorisation; turnAway uses LimitsExceeded, so a caller can
    // tell a full queue from a no.
    m_bus.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not allowed to use the privileged helper")));
}

void HelperService::turnAway(const QDBusMessage& call)
{
    m_bus.send(call.createErrorReply(QDBusError::LimitsExceeded,
                                     QStringLiteral("Too many calls are waiting for the privileged helper")));
}

// Adds a request's size to the counters its holding names and stores that holding, so release
// later subtracts from the same ones. firstWaiting counts towards the account's waiting calls and
// bytes but not the shared m_waitingBytes.
void HelperService::hold(Caller& caller, Request& request, Holding holding)
{
    request.holding = holding;
    if (holding == Holding::unnamed) {
        caller.unnamedBytes += request.size;
        m_unnamedBytes += request.size;
        return;
    }
    Account& account = m_accounts.at(*caller.uid);
    if (holding == Holding::served) {
        account.servedBytes += request.size;
        return;
    }
    ++account.waitingCalls;
    account.waitingBytes += request.size;
    if (holding == Holding::waiting)
        m_waitingBytes += request.size;
}

// The mirror of hold: each request is released once, under the holding it was last held with.
void HelperService::release(Caller& caller, const Request& request)
{
    if (request.holding == Holding::unnamed) {
        caller.unnamedBytes -= request.size;
        m_unnamedBytes -= request.size;
        return;
    }
    Account& account = m_accounts.at(*caller.uid);
    if (request.holding == Holding::served) {
        account.servedBytes -= request.size;
        return;
    }
    --account.waitingCalls;
    account.waitingBytes -= request.size;
    if (request.holding == Holding::waiting)
        m_waitingBytes -= request.size;
}

// Moves the current call and each queued one from waiting to served counting, so an admitted
// caller's calls stop using its account's waiting budget. The current call must be set.
void HelperService::admitted(Caller& caller)
{
    caller.admitted = true;
    // What it sent meanwhile waits for no one any more.
    const auto served = [&](Request& request) {
        release(caller, request);
        hold(caller, request, Holding::served);
    };
    served(*caller.current);
    for (Request& request : caller.pending)
        served(request);
}

// Marks the account as asking, so its other callers queue behind this one, then waits for the
// authorisation service's verdict on the current call.
QCoro::Task<ClientCheck::Verdict> HelperService::ask(QString name)
{
    // The caller and its account stay while this caller's coroutine runs.
    Caller& caller = m_callers.at(name);
    Account& account = m_accounts.at(*caller.uid);
    account.asking = name;
    const ClientCheck::Verdict verdict =
        co_await m_check.check(name, caller.current->message.isInteractiveAuthorizationAllowed());
    // One that left had its question withdrawn and the turn passed on then.
    if (caller.gone)
        co_return ClientCheck::Verdict::refused;
    // Only a plain refusal is remembered; interactionRequired is not, so a later call that allows
    // interaction may still be asked.
    if (verdict == ClientCheck::Verdict::refused)
        account.refusedAt = Clock::now();
    // The turn passes after refusedAt is set, so the callers it wakes see the refusal and are
    // refused without asking again.
    passTurn(account);
    co_return verdict;
}

void HelperService::passTurn(Account& account)
{
    account.asking.clear();
    // Each looks again: the first to go asks and the others wait behind it again, or after a
    // refusal all are refused.
    for (const QString& name : std::exchange(account.waitingTurn, {})) {
        // Cleared before serveCaller, which may queue the caller again if another took the turn
        // first.
        m_callers.at(name).waitingTurn = false;
        serveCaller(name);
    }
}

// Waits until both the account's and the shared reading budget can take `bytes`; each freeRoom
// wakes every waiter and each checks again. With an account limit of 1024 and 768 already reading,
// a read of 512 waits until 256 are freed.
QCoro::Task<bool> HelperService::roomToRead(const Caller& caller, Account& account, qint64 bytes)
{
    while (!caller.gone
           && (account.readingBytes + bytes > m_limits.readingBytesPerAccount
               || m_readingBytes + bytes > m_limits.readingBytes)) {
        RoomFreed freed{m_waitingForRoom};
        co_await freed;
    }
    co_return !caller.gone;
}

void HelperService::freeRoom()
{
    // Not from within what freed it, which goes on with the state it holds.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The list is taken before resuming, so readers that must wait again register in a
            // fresh list, not the one being walked.
            for (const std::coroutine_handle<> reader : std::exchange(m_waitingForRoom, {}))
                reader.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> HelperService::busHasTaken()
{
    // The bus reads a connection's messages in order and answers this one after them: whatever
    // it answers, what was sent before has left.
    const QDBusMessage question =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The answer's content is ignored; only its arrival matters.
    co_await m_bus.asyncCall(question);
}

// Serves the caller's queued calls in order, one at a time: asks for authorisation where needed,
// waits for room to read, runs the operation on a pool thread and sends its results. Stops when
// the queue is empty, the caller left, or it must wait for its account's turn.
QCoro::Task<> HelperService::serveCaller(QString name)
{
    // Only this coroutine forgets the caller while it serves, so the entry stays put meanwhile.
    Caller& caller = m_callers.at(name);
    Account& account = m_accounts.at(*caller.uid);
    caller.serving = true;
    while (!caller.pending.empty() && !caller.gone) {
        // One question at a time for an account: new connections buy no more questions.
        if (!caller.admitted && !account.asking.isEmpty() && !refusedRecently(account)) {
            // A recent refusal lets the caller through without queueing, as its call is then
            // refused without a question; a queued caller resumes from passTurn.
            caller.waitingTurn = true;
            account.waitingTurn.push_back(name);
            break;
        }
        caller.current = std::move(caller.pending.front());
        caller.pending.pop_front();
        caller.currentServed = false;

        if (!caller.admitted) {
            ClientCheck::Verdict verdict = ClientCheck::Verdict::refused;
            // Within refusalMemory no question is asked and the call is refused directly.
            if (!refusedRecently(account))
                verdict = co_await ask(name);
            // nameOwnerChanged already released everything a departed caller held, so the loop
            // just ends.
            if (caller.gone)
                break;
            if (verdict != ClientCheck::Verdict::admitted) {
                const QDBusMessage& call = caller.current->message;
                // This error name tells a caller that did not allow interaction that
                // authentication could let the call through.
                if (verdict == ClientCheck::Verdict::interactionRequired)
                    m_bus.send(call.createErrorReply(
                        QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                        QStringLiteral("Authentication is required to use the privileged helper")));
                else
                    refuse(call);
                release(caller, *caller.current);
                caller.current.reset();
                // The next queued call is tried; after a refusal refusedRecently makes it quick.
                continue;
            }
            admitted(caller);
        }

        // A read holds what it reads until the bus has taken its reply.
        const qint64 reading = caller.current->replySize;
        if (reading > 0) {
            if (!co_await roomToRead(caller, account, reading))
                break;
            // Taken only after room is confirmed, with no suspension in between, so no other
            // coroutine can fill the budget first.
            account.readingBytes += reading;
            m_readingBytes += reading;
        }
        // From here nameOwnerChanged leaves the call alone; this coroutine releases it after the
        // reply, even if the caller left meanwhile.
        caller.currentServed = true;
        // The operation captured the shared tool pointer and copies of the arguments, so on the
        // pool thread it uses nothing of this object's state.
        const QVariantList results = co_await QtConcurrent::run(caller.current->operation);
        m_bus.send(caller.current->message.createReply(results));
        release(caller, *caller.current);
        caller.current.reset();
        if (reading > 0) {
            // The caller's next call waits for this reply to leave too: a caller that keeps
            // asking for more than it takes in makes only itself wait.
            co_await busHasTaken();
            account.readingBytes -= reading;
            m_readingBytes -= reading;
            freeRoom();
        }
    }
    caller.serving = false;
    // The caller left while this loop ran, and nameOwnerChanged left removing it to here.
    if (caller.gone)
        forget(name);
}

// Each bus method below hands serve an operation holding copies of its arguments and returns a
// placeholder; the delayed reply built from the operation's list stands for the return value and
// out-arguments, in their order.
bool HelperService::correctOwnership(const QStringList& paths, const QString& username, QString&)
{
    serve([tool = m_tool, paths, username] { return replyOf(tool->correctOwnership(paths, username)); });
    return false;
}

bool HelperService::verifyMDMEnrollment(QString&, QString&)
{
    serve([tool = m_tool] {
        const HelperTool::Enrollment enrollment = tool->verifyMDMEnrollment();
        return QVariantList{enrollment.enrolled, enrollment.detail, enrollment.error};
    });
    return false;
}

QList<QVariantMap> HelperService::readLocalUsers(QString&)
{
    serve([tool = m_tool] {
        const HelperTool::LocalUsers users = tool->readLocalUsers();
        return QVariantList{QVariant::fromValue(users.users), users.error};
    });
    return {};
}

bool HelperService::isUserMDMManaged(const QString& username, QString&)
{
    serve([tool = m_tool, username] { return QVariantList{tool->isUserMDMManaged(username), QString()}; });
    return false;
}

bool HelperService::writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, data, path, ownerUsername] {
        return replyOf(tool->writeFileData(data, path, ownerUsername));
    });
    return false;
}

bool HelperService::setFileMode(const QString& path, ushort mode, QString&)
{
    serve([tool = m_tool, path, mode] { return replyOf(tool->setFileMode(path, mode)); });
    return false;
}

bool HelperService::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, homeFolder, ownerUsername] {
        return replyOf(tool->fixSSHPermissions(homeFolder, ownerUsername));
    });
    return false;
}

QString HelperService::getVersion()
{
    // The application asks for the version first: its calls then come from a caller the bus
    // has named, and are not turned away while others' calls wait to be.
    if (calledFromDBus())
        callerOf(message().service());
    return QString::fromLatin1(HelperTool::kVersion);
}

bool HelperService::writeFileDataAtOffset(const QByteArray& data, const QString& path, qulonglong offset,
                                          const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, data, path, offset, ownerUsername] {
        return replyOf(tool->writeFileDataAtOffset(data, path, offset, ownerUsername));
    });
    return false;
}

bool HelperService::renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, fromPath, toPath, ownerUsername] {
        return replyOf(tool->renameFile(fromPath, toPath, ownerUsername));
    });
    return false;
}

bool HelperService::placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername, QString&,
                              bool&, qlonglong&, uint&)
{
    serve([tool = m_tool, fromPath, toPath, ownerUsername] {
        const HelperTool::Placing placing = tool->placeFile(fromPath, toPath, ownerUsername);
        return QVariantList{placing.success, placing.message, placing.found.exists,
                            QVariant::fromValue<qlonglong>(placing.found.seconds),
                            QVariant::fromValue<uint>(placing.found.nanoseconds)};
    });
    return false;
}

bool HelperService::statusOfFiles(const QStringList& paths, const QString& ownerUsername, QString&,
                                  QList<QVariantMap>&)
{
    // Reading room reserved is 224 bytes per path, counting no more than kMaxStatusPaths paths:
    // 100 paths reserve 22400 bytes.
    serve([tool = m_tool, paths, ownerUsername] {
        QString message;
        const std::optional<QList<HelperTool::Status>> statuses = tool->statusOfFiles(paths, ownerUsername, message);
        QList<QVariantMap> maps;
        for (const HelperTool::Status& status : statuses.value_or(QList<HelperTool::Status>())) {
            QVariantMap map;
            // A path whose state is not known gets no exists key at all.
            if (status.known)
                map.insert(QStringLiteral("exists"), status.exists);
            if (status.exists) {
                map.insert(QStringLiteral("modified"), QVariant::fromValue<qlonglong>(status.seconds));
                map.insert(QStringLiteral("nanoseconds"), QVariant::fromValue<uint>(status.nanoseconds));
                map.insert(QStringLiteral("size"), QVariant::fromValue<qulonglong>(status.size));
                map.insert(QStringLiteral("device"), QVariant::fromValue<qulonglong>(status.device));
                map.insert(QStringLiteral("inode"), QVariant::fromValue<qulonglong>(status.inode));
                map.insert(QStringLiteral("links"), QVariant::fromValue<qulonglong>(status.links));
                map.insert(QStringLiteral("mode"), QVariant::fromValue<ushort>(status.mode));
                map.insert(QStringLiteral("owner"), QVariant::fromValue<uint>(status.owner));
                map.insert(QStringLiteral("changed"), QVariant::fromValue<qlonglong>(status.changedSeconds));
                map.insert(QStringLiteral("changedNanoseconds"), QVariant::fromValue<uint>(status.changedNanoseconds));
                // Free and total space are sent together or not at all.
                if (status.freeBytes && status.totalBytes) {
                    map.insert(QStringLiteral("freeBytes"), QVariant::fromValue<qulonglong>(*status.freeBytes));
                    map.insert(QStringLiteral("totalBytes"), QVariant::fromValue<qulonglong>(*status.totalBytes));
                }
            }
            maps.append(std::move(map));
        }
        // A failed status gives false, the message and an empty list.
        return QVariantList{statuses.has_value(), message, QVariant::fromValue(maps)};
    },
          // What a map of one path's status holds, roughly.
          qint64(std::min(paths.size(), HelperTool::kMaxStatusPaths)) * 224);
    return false;
}

bool HelperService::setModificationTime(const QString& path, qlonglong modified, const QString& ownerUsername,
                                        QString&)
{
    serve([tool = m_tool, path, modified, ownerUsername] {
        return replyOf(tool->setModificationTime(path, modified, 0, ownerUsername));
    });
    return false;
}

bool HelperService::setExactModificationTime(const QString& path, qlonglong seconds, uint nanoseconds,
                                             const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, path, seconds, nanoseconds, ownerUsername] {
        return replyOf(tool->setModificationTime(path, seconds, nanoseconds, ownerUsername));
    });
    return false;
}

bool HelperService::removeFile(const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, path, ownerUsername] { return replyOf(tool->removeFile(path, ownerUsername)); });
    return false;
}

bool HelperService::removeUnchangedFile(const QString& path, qulonglong device, qulonglong inode, qulonglong size,
                                        qlonglong modified, uint nanoseconds, const QString& ownerUsername, QString&,
                                        bool&, QString&)
{
    serve([tool = m_tool, path, ownerUsername,
           placed = HelperTool::Status{true, true, modified, nanoseconds, size, device, inode}] {
        const HelperTool::Removal removal = tool->removeUnchangedFile(path, placed, ownerUsername);
        return QVariantList{removal.success, removal.message, removal.changed, removal.keptAs};
    });
    return false;
}

bool HelperService::removeUnchangedFileAside(const QString& path, qulonglong device, qulonglong inode,
                                             qulonglong size, qlonglong modified, uint nanoseconds, qlonglong changed,
                                             uint changedNanoseconds, const QString& asideName,
                                             const QString& ownerUsername, QString&, bool&, QString&, bool&,
                                             QString&)
{
    // Unlike removeUnchangedFile, this also carries the change time the caller saw.
    HelperTool::Status placed{true, true, modified, nanoseconds, size, device, inode};
    placed.changedSeconds = changed;
    placed.changedNanoseconds = changedNanoseconds;
    serve([tool = m_tool, path, ownerUsername, placed, asideName] {
        const HelperTool::Removal removal = tool->removeUnchangedFile(path, placed, ownerUsername, asideName);
        return QVariantList{removal.success, removal.message, removal.changed, removal.keptAs, removal.inUse,
                            removal.outcome};
    });
    return false;
}

bool HelperService::removeEmptyFolder(const QString& path, const QString& ownerUsername, QString&, bool&)
{
    serve([tool = m_tool, path, ownerUsername] {
        const HelperTool::FolderRemoval removal = tool->removeEmptyFolder(path, ownerUsername);
        return QVariantList{removal.success, removal.message, removal.holds};
    });
    return false;
}

bool HelperService::createFolder(const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, path, ownerUsername] { return replyOf(tool->createFolder(path, ownerUsername)); });
    return false;
}

bool HelperService::makeFolder(const QString& path, const QString& ownerUsername, QString&, bool&, ushort&,
                               qlonglong&, uint&, QString&)
{
    serve([tool = m_tool, path, ownerUsername] {
        const HelperTool::MadeFolder folder = tool->makeFolder(path, ownerUsername);
        return QVariantList{folder.success,
                            folder.message,
                            folder.made,
                            QVariant::fromValue<ushort>(folder.mode),
                            QVariant::fromValue<qlonglong>(folder.seconds),
                            QVariant::fromValue<uint>(folder.nanoseconds),
                            folder.foreign};
    });
    return false;
}

bool HelperService::fileHoldsBytes(const QString& path, qulonglong size, const QString& sha256,
                                   const QString& ownerUsername, QString&, bool&)
{
    serve([tool = m_tool, path, size, sha256, ownerUsername] {
        const HelperTool::Holding holding = tool->fileHoldsBytes(path, size, sha256, ownerUsername);
        return QVariantList{holding.success, holding.message, holding.holds};
    });
    return false;
}

bool HelperService::continueTemporaryFile(const QString& path, qulonglong length, const QString& ownerUsername,
                                          QString&, qulonglong&)
{
    serve([tool = m_tool, path, length, ownerUsername] {
        const HelperTool::TemporaryFile file = tool->continueTemporaryFile(path, length, ownerUsername);
        return QVariantList{file.success, file.message, QVariant::fromValue<qulonglong>(file.size)};
    });
    return false;
}

bool HelperService::readTemporaryFile(const QString& path, qulonglong offset, qulonglong length,
                                      const QString& ownerUsername, QString&, QByteArray&)
{
    // The reading room reserved is the requested length, capped at kMaxReadSize however much is
    // asked for.
    serve(
        [tool = m_tool, path, offset, length, ownerUsername] {
            const HelperTool::FileData read = tool->readTemporaryFile(path, offset, length, ownerUsername);
            return QVariantList{read.success, read.message, read.data};
        },
        qint64(std::min<qulonglong>(length, HelperTool::kMaxReadSize)));
    return false;
}

} // namespace zuvo::helper
