#pragma once

#include "Platform/Clock.h"
#include "Transfer/Destination/CheckpointSaveSchedule.h"
#include "Transfer/Model/ResumeState.h"

#include <QCoroTask>

#include <memory>

namespace zuvo {

// Keeps the destination's checkpoint on disk without holding up the transfer: each save is
// encoded and written atomically on the thread pool, and while one is being written only the
// newest record waits for its turn. When saves are made follows the save schedule, except
// where the caller forces one. Used on the main thread.
class CheckpointWriter {
public:
    explicit CheckpointWriter(const Clock& clock);
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // The record changed; `bytesWritten` more bytes of files reached the disk with the change.
    void noteChange(quint64 bytesWritten = 0);
    bool hasUnsavedChanges() const { return m_unsaved; }

    // Saves when a save is due by the schedule.
    void saveIfDue(const ResumeState& state);
    // Saves now.
    void save(const ResumeState& state);
    // Saves now when the record changed since the last save.
    void saveIfChanged(const ResumeState& state);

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
    bool m_unsaved = false;
    bool m_removed = false;
};

} // namespace zuvo
