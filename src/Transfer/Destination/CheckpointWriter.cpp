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
        // Written once a flush covering the completions up to this one has ended.
        std::optional<quint64> flushFirst;
    };

    bool writing = false;
    std::optional<Record> waiting;
    // What the waiting record lists is written by these.
    QFuture<void> waitingWrites;
    bool flushing = false;
    QString receivedFolder;
    Sync sync;
    Flushed flushed;
    std::vector<Completion<>> idleWaiters;

    void enqueue(Record record, QFuture<void> writes)
    {
        // A newer record replaces a waiting one: it lists at least its files, and asks for the
        // flush they still need.
        waiting = std::move(record);
        waitingWrites = std::move(writes);
        if (!writing)
            startNext();
    }

    // Runs `work` on the thread pool, then `then` on this thread.
    template<typename Then>
    void watch(QFuture<void> work, Then then)
    {
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [self = shared_from_this(), watcher, then = std::move(then)] {
                             watcher->deleteLater();
                             then(*self);
                         });
        watcher->setFuture(std::move(work));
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
            watch(waitingWrites, [](Queue& self) { self.startNext(); });
            return;
        }
        // A failed save leaves the older record on disk; the next save tries again.
        const std::optional<quint64> flushFirst = waiting->flushFirst;
        QFuture<void> job = QtConcurrent::run([record = std::move(*waiting), folder = receivedFolder, sync = sync] {
            if (record.flushFirst)
                sync(folder);
            ResumeState::write(record.transferID, record.text);
        });
        waiting.reset();
        watch(std::move(job), [flushFirst](Queue& self) {
            if (flushFirst && self.flushed)
                self.flushed(*flushFirst);
            self.startNext();
        });
    }

    void flushFiles(quint64 completions)
    {
        if (flushing)
            return;
        flushing = true;
        watch(QtConcurrent::run([folder = receivedFolder, sync = sync] { sync(folder); }),
              [completions](Queue& self) {
                  self.flushing = false;
                  if (self.flushed)
                      self.flushed(completions);
              });
    }
};

CheckpointWriter::CheckpointWriter(const Clock& clock, QString receivedFolder, Sync sync)
    : m_schedule(clock)
    , m_queue(std::make_shared<Queue>())
{
    m_queue->receivedFolder = std::move(receivedFolder);
    m_queue->sync = sync ? std::move(sync) : Sync(&syncFileSystemOf);
}

CheckpointWriter::~CheckpointWriter()
{
    // Flushes in flight end without a word to the owner.
    m_queue->flushed = {};
}

void CheckpointWriter::setReceivedFolder(QString receivedFolder)
{
    m_queue->receivedFolder = std::move(receivedFolder);
}

void CheckpointWriter::onFlushed(Flushed flushed)
{
    m_queue->flushed = std::move(flushed);
}

void CheckpointWriter::noteChange(quint64 bytes)
{
    m_unsaved = true;
    m_schedule.recordWritten(bytes);
}

void CheckpointWriter::save(const ResumeState& state, QByteArray text, std::optional<quint64> flushFirst)
{
    if (m_removed)
        return;
    m_unsaved = false;
    m_schedule.markSaved();
    m_queue->enqueue({state.transferID, std::move(text), flushFirst}, m_writes);
}

void CheckpointWriter::flushFiles(quint64 completions)
{
    m_queue->flushFiles(completions);
}

bool CheckpointWriter::isFlushing() const
{
    return m_queue->flushing;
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
