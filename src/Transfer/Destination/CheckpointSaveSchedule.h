#pragma once

#include "Platform/Clock.h"

#include <chrono>

namespace zuvo {

// When the destination's per-chunk and per-file checkpoint saves are due. Saving the whole
// record on every file would cost time quadratic in the number of files; saving seldom would
// make a resume send much again. A save is due once a second has passed since the last one or
// 64 MiB have been written since; category ends and the end of the loop save regardless.
class CheckpointSaveSchedule {
public:
    static constexpr std::chrono::seconds kInterval{1};
    static constexpr quint64 kBytes = 64ull * 1024 * 1024;

    // The schedule starts as if a save had just been made.
    explicit CheckpointSaveSchedule(const Clock& clock);

    // Counts bytes written to disk since the last save.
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
