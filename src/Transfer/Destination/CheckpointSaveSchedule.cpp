/*
 * Counts bytes and time since the last checkpoint save and says when the next one is due.
 */
#include "Transfer/Destination/CheckpointSaveSchedule.h"

namespace zuvo {

CheckpointSaveSchedule::CheckpointSaveSchedule(const Clock& clock)
    : m_clock(clock)
    , m_lastSave(clock.monotonic())
{
}

void CheckpointSaveSchedule::recordWritten(quint64 bytes)
{
    m_bytesSinceSave += bytes;
}

bool CheckpointSaveSchedule::isSaveDue() const
{
    // With 10 MiB written 1.2 s after a save, the save is due by time.
    return m_bytesSinceSave >= kBytes || m_clock.monotonic() - m_lastSave >= kInterval;
}

void CheckpointSaveSchedule::markSaved()
{
    m_lastSave = m_clock.monotonic();
    m_bytesSinceSave = 0;
}

} // namespace zuvo
