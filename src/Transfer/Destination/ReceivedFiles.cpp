#include "Transfer/Destination/ReceivedFiles.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Log.h"
#include "Transfer/Files/MDMSafetyChecker.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The account that is to own what this process itself makes for `owner`, when it may give
// things away: only root may, and anyone else's files stay its own.
std::optional<IncomingFileWriter::Owner> accountOf(const std::optional<QString>& owner)
{
    if (!owner || ::geteuid() != 0)
        return std::nullopt;
    const QByteArray name = owner->toLocal8Bit();
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return IncomingFileWriter::Owner{found->pw_uid, found->pw_gid};
}

} // namespace

ReceivedFiles::ReceivedFiles(Receiving receiving, HelperInstaller& helper, LifetimeGuard::Token alive)
    : m_placement(std::move(receiving.placement))
    , m_guarded(receiving.guarded)
    , m_helper(helper)
    , m_helperOwner(std::move(receiving.owner))
    , m_alive(std::move(alive))
{
}

void ReceivedFiles::receiveInto(Receiving receiving)
{
    m_placement = std::move(receiving.placement);
    m_guarded = receiving.guarded;
    m_helperOwner = std::move(receiving.owner);
}

void ReceivedFiles::configure(std::shared_ptr<TemporaryJournal> journal)
{
    m_journal = journal;
    m_writer->setJournal(std::move(journal));
    m_writer->setHome(m_placement.rule.homeFolder(), accountOf(m_helperOwner));
}

bool ReceivedFiles::refuses(const std::optional<QString>& target) const
{
    return !target || (m_guarded && !MDMSafetyChecker::isPathSafe(*target));
}

QCoro::Task<bool> ReceivedFiles::writesThroughHelper()
{
    if (!m_helperOwner)
        co_return false;
    const std::shared_ptr<ZuvoHelperProtocol> helper = co_await whileAlive(m_alive, m_helper.getHelperIfAvailable());
    co_return bool(helper);
}

QCoro::Task<std::vector<ConflictResolver::Found>> ReceivedFiles::lookThroughHelper(QStringList targets)
{
    std::vector<ConflictResolver::Found> found(size_t(targets.size()), ConflictResolver::Found::unknown());
    if (!co_await writesThroughHelper())
        co_return found;
    HelperRequests helper(m_helper);
    QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking =
        helper.statusOfFiles(std::move(targets), *m_helperOwner);
    const auto [reply, statuses] = co_await whileAlive(m_alive, std::move(asking));
    if (!reply.success || size_t(statuses.size()) != found.size())
        co_return found;
    for (size_t i = 0; i < found.size(); ++i) {
        const HelperFileStatus& status = statuses.at(qsizetype(i));
        if (status.exists)
            found[i] = *status.exists ? ConflictResolver::Found::something(status.modified, status.size)
                                      : ConflictResolver::Found::nothing();
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> ReceivedFiles::takeUpThroughHelper(QString temporary, quint64 length)
{
    if (!co_await writesThroughHelper())
        co_return QStringLiteral("the privileged helper does not answer");
    HelperRequests helper(m_helper);
    QCoro::Task<std::pair<HelperReply, quint64>> asking =
        helper.continueTemporaryFile(std::move(temporary), length, *m_helperOwner);
    const HelperReply reply = (co_await whileAlive(m_alive, std::move(asking))).first;
    if (reply.success)
        co_return std::nullopt;
    co_return reply.message.value_or(QStringLiteral("the privileged helper could not take it up"));
}

void ReceivedFiles::recordPlaced(const QString& receivedPath, const QString& target, std::optional<DiskState> state,
                                 bool replaced)
{
    if (const auto known = m_placedAt.constFind(target); known != m_placedAt.cend()) {
        m_placed[*known] = Placed{receivedPath, target, state};
        return;
    }
    if (replaced)
        return;
    m_placedAt.insert(target, m_placed.size());
    m_placed.push_back(Placed{receivedPath, target, state});
}

void ReceivedFiles::notePlacedStates(const std::map<QString, std::optional<DiskState>>& states)
{
    for (const auto& [target, state] : states) {
        if (const auto known = m_placedAt.constFind(target); known != m_placedAt.cend())
            m_placed[*known].state = state;
    }
}

QStringList ReceivedFiles::placedPaths() const
{
    QStringList paths;
    paths.reserve(qsizetype(m_placed.size()));
    for (const Placed& file : m_placed)
        paths.append(file.target);
    return paths;
}

ReceivedFiles::Write ReceivedFiles::submit(Job job, bool small)
{
    if (m_closed) {
        m_lastWrite = QtFuture::makeReadyFuture(
            Outcome<>::capture([] { throw TransferError::transferInterrupted(); }));
        return m_lastWrite;
    }
    // One operation at a time: a small one runs here only when nothing is in flight.
    // A future that was never started counts as finished; a chained one is not valid until
    // it runs, so validity says nothing here.
    if (small && m_lastWrite.isFinished()) {
        m_lastWrite = QtFuture::makeReadyFuture(Outcome<>::capture([&] { job(*m_writer); }));
        return m_lastWrite;
    }
    // The worker runs the jobs in order: none waits for the one before it.
    m_lastWrite = m_worker.run([writer = m_writer, job = std::move(job)]() mutable {
        return Outcome<>::capture([&] { job(*writer); });
    });
    return m_lastWrite;
}

QCoro::Task<> ReceivedFiles::run(Job job, bool small)
{
    const Write write = submit(std::move(job), small);
    Outcome<> outcome = co_await whileAlive(m_alive, write);
    outcome.take();
}

QCoro::Task<> ReceivedFiles::removeLeftovers(std::optional<QString> keep)
{
    if (!m_journal)
        co_return;
    auto stubborn = std::make_shared<QStringList>();
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    const Write removing =
        submit([keep, stubborn](IncomingFileWriter& writer) { *stubborn = writer.removeLeftovers(keep); }, true);
    Outcome<> outcome = co_await whileAlive(m_alive, removing);
    // The writer stopped for a cancel, whose clean-up removes them.
    if (outcome.failed())
        co_return;
    co_await removeThroughHelper(*stubborn);
}

QCoro::Task<> ReceivedFiles::removeThroughHelper(QStringList temporaries)
{
    if (temporaries.isEmpty() || !m_helperOwner || !m_journal)
        co_return;
    HelperRequests helper(m_helper);
    for (const QString& temporary : std::as_const(temporaries)) {
        const HelperReply reply = co_await whileAlive(m_alive, helper.removeFile(temporary, *m_helperOwner));
        if (reply.success)
            m_journal->settle(temporary);
    }
    m_journal->compact();
}

QCoro::Task<ReceivedFiles::Undone> ReceivedFiles::removePlaced()
{
    using Outcome = IncomingFileWriter::Removal::Outcome;
    stopWriting();
    if (!m_lastWrite.isFinished()) {
        const Write inFlight = m_lastWrite;
        co_await whileAlive(m_alive, inFlight);
    }
    m_placedAt.clear();
    const std::vector<Placed> placed = std::exchange(m_placed, {});
    // Writing has stopped, so nothing else uses the writer now; the removals run on its worker,
    // newest first.
    QFuture<std::vector<IncomingFileWriter::Removal>> removing = m_worker.run([writer = m_writer, placed] {
        writer->close();
        std::vector<IncomingFileWriter::Removal> removals;
        removals.reserve(placed.size());
        for (auto file = placed.crbegin(); file != placed.crend(); ++file) {
            if (file->state)
                removals.push_back(writer->removeUnchanged(file->target, *file->state));
            else
                removals.push_back({Outcome::failed, QStringLiteral("what it was when it landed is not known")});
        }
        return removals;
    });
    std::vector<IncomingFileWriter::Removal> removals = co_await whileAlive(m_alive, removing);
    Undone undone;
    for (size_t i = 0; i < removals.size(); ++i) {
        const Placed& file = placed.at(placed.size() - 1 - i);
        IncomingFileWriter::Removal removal = std::move(removals[i]);
        // Made for another account, in its home: the helper removes it as that account's.
        if (removal.outcome == Outcome::failed && m_helperOwner && file.state)
            removal = co_await removePlacedThroughHelper(file);
        switch (removal.outcome) {
        case Outcome::removed:
            undone.removed.append(file.receivedPath);
            break;
        case Outcome::changed:
            qCInfo(lcTransferEngine, "Kept %s, which changed after it arrived",
                   Log::privateUtf8(file.target).constData());
            undone.kept.append(file.receivedPath);
            break;
        case Outcome::failed:
            qCWarning(lcTransferEngine, "Cannot remove %s, which the cancelled transfer placed: %s",
                      Log::privateUtf8(file.target).constData(), Log::privateUtf8(removal.reason).constData());
            undone.stayed.append({file.receivedPath, removal.reason});
            break;
        }
    }
    const QFuture<QStringList> removingLeftovers =
        m_worker.run([writer = m_writer] { return writer->removeLeftovers(std::nullopt); });
    QStringList stubborn = co_await whileAlive(m_alive, removingLeftovers);
    co_await removeThroughHelper(std::move(stubborn));
    co_return undone;
}

QCoro::Task<IncomingFileWriter::Removal> ReceivedFiles::removePlacedThroughHelper(const Placed& file)
{
    using Outcome = IncomingFileWriter::Removal::Outcome;
    HelperRequests helper(m_helper);
    // One request that compares and removes where the file is: between a look and a removal
    // the person could save over it. A helper older than that request removes nothing.
    QCoro::Task<std::pair<HelperReply, bool>> removing =
        helper.removeUnchangedFile(file.target, *file.state, *m_helperOwner);
    const auto [reply, changed] = co_await whileAlive(m_alive, std::move(removing));
    if (reply.success)
        co_return IncomingFileWriter::Removal{Outcome::removed, {}};
    if (changed)
        co_return IncomingFileWriter::Removal{Outcome::changed, {}};
    co_return IncomingFileWriter::Removal{
        Outcome::failed, reply.message.value_or(QStringLiteral("the privileged helper could not remove it"))};
}

} // namespace zuvo
