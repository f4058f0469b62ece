#include "Transfer/Destination/CheckpointWriter.h"

#include "Platform/Completion.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo {

namespace {

void syncFileSystemOf(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

} // namespace

struct CheckpointWriter::Queue : std::enable_shared_from_this<Queue> {
    struct Record {
        QString transferID;
        QByteArray text;
    };

    bool writing = false;
    std::optional<Record> waiting;
    // The waiting record lists files whose data must be on disk first.
    bool waitingNeedsSync = false;
    // What the waiting record lists is written by these.
    QFuture<void> waitingWrites;
    QString receivedFolder;
    Sync sync;
    std::vector<Completion<>> idleWaiters;

    void enqueue(Record record, bool needsSync, QFuture<void> writes)
    {
        waiting = std::move(record);
        waitingWrites = std::move(writes);
        // A newer record replaces a waiting one, and lists at least its files.
        waitingNeedsSync = waitingNeedsSync || needsSync;
        if (!writing)
            startNext();
    }

    void startNext()
    {
        if (!waiting) {
            writing = false;
            for (const Completion<>& waiter : std::exchange(idleWaiters, {}))
                waiter.succeed();
            return;
        }
        writing = true;
        // A record is saved once the writes it lists have landed. They are watched, not
        // chained: the next write follows them already, and a future takes one continuation.
        if (!waitingWrites.isFinished()) {
            auto* landing = new QFutureWatcher<void>();
            QObject::connect(landing, &QFutureWatcherBase::finished, landing, [self = shared_from_this(), landing] {
                landing->deleteLater();
                self->startNext();
            });
            landing->setFuture(waitingWrites);
            return;
        }
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [self = shared_from_this(), watcher] {
                             watcher->deleteLater();
                             self->startNext();
                         });
        // A failed save leaves the older record on disk; the next save tries again.
        const bool needsSync = std::exchange(waitingNeedsSync, false);
        watcher->setFuture(QtConcurrent::run([record = std::move(*waiting), needsSync, folder = receivedFolder, sync = sync] {
            if (needsSync)
                sync(folder);
            ResumeState::write(record.transferID, record.text);
        }));
        waiting.reset();
    }
};

CheckpointWriter::CheckpointWriter(const Clock& clock, QString receivedFolder, Sync sync)
    : m_schedule(clock)
    , m_queue(std::make_shared<Queue>())
{
    m_queue->receivedFolder = std::move(receivedFolder);
    m_queue->sync = sync ? std::move(sync) : Sync(&syncFileSystemOf);
}

CheckpointWriter::~CheckpointWriter() = default;

void CheckpointWriter::setReceivedFolder(QString receivedFolder)
{
    m_queue->receivedFolder = std::move(receivedFolder);
}

void CheckpointWriter::noteChange(quint64 bytesWritten)
{
    m_unsaved = true;
    m_schedule.recordWritten(bytesWritten);
}

void CheckpointWriter::save(const ResumeState& state, QByteArray text)
{
    if (m_removed)
        return;
    m_unsaved = false;
    m_schedule.markSaved();
    const bool needsSync = state.completedFiles.size() > m_flushedFiles;
    if (needsSync)
        m_flushedFiles = state.completedFiles.size();
    m_queue->enqueue({state.transferID, std::move(text)}, needsSync, m_writes);
}

QCoro::Task<> CheckpointWriter::flush()
{
    const std::shared_ptr<Queue> queue = m_queue;
    if (!queue->writing)
        co_return;
    const Completion<> idle;
    queue->idleWaiters.push_back(idle);
    co_await idle;
}

QCoro::Task<> CheckpointWriter::remove(QString transferID)
{
    m_removed = true;
    m_unsaved = false;
    co_await flush();
    ResumeState::remove(transferID);
}

} // namespace zuvo
