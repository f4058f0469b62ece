#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// Durations as people read them: abbreviated unit names, largest unit first ("2h 46m",
// "41m", "1m 5s"). Only the allowed units are used; at most `maximumUnitCount` of them are
// shown, counted from the largest unit that is not zero, and units that are zero are left out.
// The smallest unit shown is cut, not rounded: 119 seconds in minutes is "1m". A duration that
// is zero in every unit is "0" with the smallest allowed unit.
class DurationFormatter {
public:
    enum Unit : unsigned {
        Hours = 1u << 0,
        Minutes = 1u << 1,
        Seconds = 1u << 2,
    };

    // Nothing for a negative or non-finite duration, or when no unit is allowed.
    static std::optional<QString> abbreviated(double seconds, unsigned allowedUnits, int maximumUnitCount);
};

} // namespace zuvo
