#pragma once

#include <chrono>

namespace zuvo {

// The bandwidth budget of a sending engine: the allowed rate and the earliest moment the next
// chunk should go out. The moment is on the monotonic clock, so a change of the wall clock
// neither stalls nor frees the sender.
struct ThrottleBudget {
    // At least 1.
    double bytesPerSecond = 1.0;
    std::chrono::nanoseconds nextAllowedSend{0};

    bool operator==(const ThrottleBudget&) const = default;
};

} // namespace zuvo
