#pragma once

#include "Platform/Clock.h"
#include "Transfer/Destination/CheckpointSaveSchedule.h"
#include "Transfer/Model/ResumeState.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

namespace zuvo {

// Keeps the destination's checkpoint on disk without holding up the transfer: each save is
// written atomically on the thread pool, and while one is being written only the newest record
// waits for its turn. When saves are made follows the save schedule, except
// where the caller forces one. Used on the main thread.
//
// A record never claims more than the disk holds: before a save that lists files completed
// since the last one, the file system of the received files is flushed, once for the save.
class CheckpointWriter {
public:
    // Flushes the file system that holds a folder; runs on the thread pool.
    using Sync = std::function<void(const QString& folder)>;

    // `receivedFolder`: a folder on the file system where received files land. Without `sync`
    // the system's flush is used.
    CheckpointWriter(const Clock& clock, QString receivedFolder, Sync sync = {});
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // Received files land in `receivedFolder` from now on; before any save.
    void setReceivedFolder(QString receivedFolder);

    // The record changed; `bytesWritten` more bytes of files reached the disk with the change.
    void noteChange(quint64 bytesWritten = 0);
    bool hasUnsavedChanges() const { return m_unsaved; }

    // Whether the record changed and a save is due by the schedule.
    bool isSaveDue() const { return m_unsaved && m_schedule.isSaveDue(); }
    // Saves `text`, the text of `state` (ResumeState::encoded()), now.
    void save(const ResumeState& state, QByteArray text);
    // Later saves are written only once `writes` has finished: the records list what it writes.
    void awaitBeforeSaving(QFuture<void> writes) { m_writes = std::move(writes); }

    // Returns once every save started so far is on disk (or has failed; a failed save only
    // leaves the older record).
    QCoro::Task<> flush();
    // Waits for the saves in flight, then deletes the checkpoint of `transferID`; nothing is
    // saved afterwards.
    QCoro::Task<> remove(QString transferID);

private:
    struct Queue;

    CheckpointSaveSchedule m_schedule;
    // Completed files in the last record saved after a flush.
    qsizetype m_flushedFiles = 0;
    std::shared_ptr<Queue> m_queue;
    QFuture<void> m_writes;
    bool m_unsaved = false;
    bool m_removed = false;
};

} // namespace zuvo
