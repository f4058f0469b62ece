#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace zuvo {

// The bandwidth budget of a sending engine: the allowed rate and the earliest moment the next
// chunk should go out. The moment is on the monotonic clock, so a change of the wall clock
// neither stalls nor frees the sender.
struct ThrottleBudget {
    // At least 1.
    double bytesPerSecond = 1.0;
    std::chrono::nanoseconds nextAllowedSend{0};

    // The budget of a cap in megabits per second, starting `now`: none for no cap, 0, a
    // negative value or NaN; otherwise cap × 125,000 bytes per second, at least 1.
    static std::optional<ThrottleBudget> forCap(std::optional<double> megabitsPerSecond, std::chrono::nanoseconds now);

    // Charges `bytes` acknowledged at `now` and gives how long to wait before the next chunk.
    // The wait pays only for what was charged before, so the sender may run one chunk ahead of
    // the budget; idle time is never saved up as credit.
    std::chrono::nanoseconds charge(quint64 bytes, std::chrono::nanoseconds now);

    bool operator==(const ThrottleBudget&) const = default;
};

} // namespace zuvo
