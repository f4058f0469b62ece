#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// An hour and minute of the day, as the migration window gives them.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    int minutesSinceMidnight() const { return hour * 60 + minute; }
    bool operator==(const TimeOfDay&) const = default;

    // "H:M" with whole numbers (an optional sign, digits only), hour 0-23 and minute 0-59;
    // empty pieces between colons are dropped, so "12::30" is 12:30.
    static std::optional<TimeOfDay> parse(const QString& text);
};

} // namespace zuvo
