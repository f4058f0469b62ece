#pragma once

#include "Platform/Clock.h"
#include "Transfer/Destination/CheckpointSaveSchedule.h"
#include "Transfer/Model/ResumeState.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// Keeps the destination's checkpoint on disk without holding up the transfer: each save is
// written atomically on the thread pool, and while one is being written only the newest record
// waits for its turn. When saves are made follows the save schedule, except where the caller
// forces one. Used on the main thread.
//
// The file system of the received files is flushed beside the saves, in the background, when
// the owner asks; a record that lists a file the disk must hold before it is claimed waits for
// a flush of its own. Flushes cover the files completed before they began, which the owner
// numbers (its completions): it hears when each ended.
class CheckpointWriter {
public:
    // Flushes the file system that holds a folder; runs on the thread pool.
    using Sync = std::function<void(const QString& folder)>;
    // A flush that covered the completions up to this one ended.
    using Flushed = std::function<void(quint64 completions)>;

    // `receivedFolder`: a folder on the file system where received files land. Without `sync`
    // the system's flush is used.
    CheckpointWriter(const Clock& clock, QString receivedFolder, Sync sync = {});
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // Received files land in `receivedFolder` from now on; before any save.
    void setReceivedFolder(QString receivedFolder);
    void onFlushed(Flushed flushed);

    // The record changed; `bytes` more bytes of files reached the disk with the change, or
    // would be sent again if the program ended before the next save.
    void noteChange(quint64 bytes = 0);
    bool hasUnsavedChanges() const { return m_unsaved; }

    // Whether the record changed and a save is due by the schedule.
    bool isSaveDue() const { return m_unsaved && m_schedule.isSaveDue(); }
    // Saves `text`, the text of `state` (ResumeState::encoded()), now; with `flushFirst`, once a
    // flush covering the completions up to that one has ended.
    void save(const ResumeState& state, QByteArray text, std::optional<quint64> flushFirst = std::nullopt);
    // Later saves are written only once `writes` has finished: the records list what it writes.
    void awaitBeforeSaving(QFuture<void> writes) { m_writes = std::move(writes); }

    // Flushes the file system in the background, covering the completions up to `completions`.
    void flushFiles(quint64 completions);
    bool isFlushing() const;

    // Returns once every save started so far is on disk (or has failed; a failed save only
    // leaves the older record).
    QCoro::Task<> flush();
    // Waits for the saves in flight, then deletes the checkpoint of `transferID`; nothing is
    // saved afterwards.
    QCoro::Task<> remove(QString transferID);

private:
    struct Queue;

    CheckpointSaveSchedule m_schedule;
    std::shared_ptr<Queue> m_queue;
    QFuture<void> m_writes;
    bool m_unsaved = false;
    bool m_removed = false;
};

} // namespace zuvo
