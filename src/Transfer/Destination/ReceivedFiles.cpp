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

// Mode asked of the helper for a file the clean-up could not remove.
constexpr quint16 kRemovableMode = 0666;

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
            found[i] = *status.exists ? ConflictResolver::Found::something(status.modified)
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

void ReceivedFiles::recordCreated(const QString& path)
{
    if (m_created.isEmpty() || m_created.constLast() != path)
        m_created.append(path);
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

QCoro::Task<> ReceivedFiles::removeCreated()
{
    HelperRequests helper(m_helper);
    stopWriting();
    if (!m_lastWrite.isFinished()) {
        const Write inFlight = m_lastWrite;
        co_await whileAlive(m_alive, inFlight);
    }
    m_writer->close();
    const QStringList created = std::exchange(m_created, {});
    for (auto path = created.crbegin(); path != created.crend(); ++path) {
        const QByteArray name = QFile::encodeName(*path);
        // In another account's home, without following a link there.
        if (m_writer->remove(*path))
            continue;
        // Made for another account: the helper removes it as that account's.
        if (m_helperOwner) {
            const HelperReply removed = co_await whileAlive(m_alive, helper.removeFile(*path, *m_helperOwner));
            if (removed.success && m_journal)
                m_journal->settle(*path);
            continue;
        }
        const HelperReply reply = co_await whileAlive(m_alive, helper.setFileMode(*path, kRemovableMode));
        if (!reply.success || (::unlink(name.constData()) != 0 && errno != ENOENT)) {
            qCWarning(lcTransferEngine, "Cannot remove %s, which the cancelled transfer made",
                      Log::privateUtf8(*path).constData());
        }
    }
    // Writing has stopped, so nothing else uses the writer now.
    co_await removeThroughHelper(m_writer->removeLeftovers(std::nullopt));
}

} // namespace zuvo
