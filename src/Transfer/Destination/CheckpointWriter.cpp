#include "Transfer/Destination/CheckpointWriter.h"

#include "Platform/Completion.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <vector>

namespace zuvo {

struct CheckpointWriter::Queue : std::enable_shared_from_this<Queue> {
    bool writing = false;
    std::optional<ResumeState> waiting;
    std::vector<Completion<>> idleWaiters;

    void enqueue(ResumeState state)
    {
        waiting = std::move(state);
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
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [self = shared_from_this(), watcher] {
                             watcher->deleteLater();
                             self->startNext();
                         });
        // A failed save leaves the older record on disk; the next save tries again.
        watcher->setFuture(QtConcurrent::run([state = std::move(*waiting)] { state.save(); }));
        waiting.reset();
    }
};

CheckpointWriter::CheckpointWriter(const Clock& clock)
    : m_schedule(clock)
    , m_queue(std::make_shared<Queue>())
{
}

CheckpointWriter::~CheckpointWriter() = default;

void CheckpointWriter::noteChange(quint64 bytesWritten)
{
    m_unsaved = true;
    m_schedule.recordWritten(bytesWritten);
}

void CheckpointWriter::saveIfDue(const ResumeState& state)
{
    if (m_unsaved && m_schedule.isSaveDue())
        save(state);
}

void CheckpointWriter::save(const ResumeState& state)
{
    if (m_removed)
        return;
    m_unsaved = false;
    m_schedule.markSaved();
    m_queue->enqueue(state);
}

void CheckpointWriter::saveIfChanged(const ResumeState& state)
{
    if (m_unsaved)
        save(state);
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
