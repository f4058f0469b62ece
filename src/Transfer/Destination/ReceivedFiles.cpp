#include "Transfer/Destination/ReceivedFiles.h"

#include "Helpers/HelperRequests.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Mode asked of the helper for a file the clean-up could not remove.
constexpr quint16 kRemovableMode = 0666;

} // namespace

ReceivedFiles::ReceivedFiles(FilePlacement placement, LifetimeGuard::Token alive)
    : m_placement(std::move(placement))
    , m_alive(std::move(alive))
{
}

void ReceivedFiles::configure(std::shared_ptr<TemporaryJournal> journal, std::optional<IncomingFileWriter::Owner> owner)
{
    m_journal = journal;
    m_writer->setJournal(std::move(journal));
    m_writer->setOwner(owner);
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

QCoro::Task<> ReceivedFiles::removeLeftovers(std::optional<QString> keep, HelperRequests& helper,
                                             std::optional<QString> owner)
{
    auto stubborn = std::make_shared<QStringList>();
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    const Write removing =
        submit([keep, stubborn](IncomingFileWriter& writer) { *stubborn = writer.removeLeftovers(keep); }, true);
    Outcome<> outcome = co_await whileAlive(m_alive, removing);
    // The writer stopped for a cancel, whose clean-up removes them.
    if (outcome.failed())
        co_return;
    co_await removeThroughHelper(*stubborn, helper, owner);
}

QCoro::Task<> ReceivedFiles::removeThroughHelper(QStringList temporaries, HelperRequests& helper,
                                                 std::optional<QString> owner)
{
    if (temporaries.isEmpty() || !owner || !m_journal)
        co_return;
    for (const QString& temporary : std::as_const(temporaries)) {
        const HelperReply reply = co_await whileAlive(m_alive, helper.removeFile(temporary, *owner));
        if (reply.success)
            m_journal->settle(temporary);
    }
    m_journal->compact();
}

QCoro::Task<> ReceivedFiles::removeCreated(HelperRequests& helper, std::optional<QString> owner)
{
    stopWriting();
    if (!m_lastWrite.isFinished()) {
        const Write inFlight = m_lastWrite;
        co_await whileAlive(m_alive, inFlight);
    }
    m_writer->close();
    const QStringList created = std::exchange(m_created, {});
    for (auto path = created.crbegin(); path != created.crend(); ++path) {
        const QByteArray name = QFile::encodeName(*path);
        if (::unlink(name.constData()) == 0 || errno == ENOENT)
            continue;
        // Made for another account: the helper removes it as that account's.
        if (owner) {
            const HelperReply removed = co_await whileAlive(m_alive, helper.removeFile(*path, *owner));
            if (removed.success && m_journal)
                m_journal->settle(*path);
            continue;
        }
        const HelperReply reply = co_await whileAlive(m_alive, helper.setFileMode(*path, kRemovableMode));
        if (reply.success)
            ::unlink(name.constData());
    }
    // Writing has stopped, so nothing else uses the writer now.
    co_await removeThroughHelper(m_writer->removeLeftovers(std::nullopt), helper, owner);
}

} // namespace zuvo
