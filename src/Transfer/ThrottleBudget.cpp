/*
 * Turns a cap in megabits per second into a byte rate and charges acknowledged bytes against it,
 * moving the next allowed send forward by each charge's cost.
 */
#include "Transfer/ThrottleBudget.h"

#include <algorithm>
#include <cmath>

namespace zuvo {

std::optional<ThrottleBudget> ThrottleBudget::forCap(std::optional<double> megabitsPerSecond,
                                                     std::chrono::nanoseconds now)
{
    // NaN fails the comparison too.
    if (!megabitsPerSecond || !(*megabitsPerSecond >= 1.0))
        return std::nullopt;
    return ThrottleBudget{std::max(*megabitsPerSecond * 125'000.0, 1.0), now};
}

std::chrono::nanoseconds ThrottleBudget::charge(quint64 bytes, std::chrono::nanoseconds now)
{
    const std::chrono::nanoseconds wait = std::max(nextAllowedSend - now, std::chrono::nanoseconds(0));
    // At 1 Mbit/s, 125,000 bytes per second, charging 62,500 bytes costs 500,000,000 ns, half a
    // second, counted from now or from the later pending moment.
    const auto cost = std::chrono::nanoseconds(std::llround(double(bytes) * 1e9 / bytesPerSecond));
    nextAllowedSend = std::max(nextAllowedSend, now) + cost;
    return wait;
}

} // namespace zuvo
