#pragma once

#include "Platform/Clock.h"

#include <chrono>

namespace zuvo {

// When the destination's per-chunk and per-file checkpoint saves are due. Saving the record on
// every file would write it out once per file; saving seldom would make a resume send much again.
// A save is due once a second has passed since the last one or 16 MiB are at stake: bytes
// written since, and the part of a file the last save had in progress once that file is
// complete (its temporary file is gone, so only a save that lists it spares sending it again).
// Category ends and the end of the loop save regardless.
class CheckpointSaveSchedule {
public:
    static constexpr std::chrono::seconds kInterval{1};
    static constexpr quint64 kBytes = 16ull * 1024 * 1024;

    // The schedule starts as if a save had just been made.
    explicit CheckpointSaveSchedule(const Clock& clock);

    // Counts bytes put at stake since the last save.
    void recordWritten(quint64 bytes);
    bool isSaveDue() const;
    // Call after every save, whether due or forced.
    void markSaved();

private:
    const Clock& m_clock;
    std::chrono::nanoseconds m_lastSave;
    quint64 m_bytesSinceSave = 0;
};

} // namespace zuvo
