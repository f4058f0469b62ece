/*
 * Splits a duration into whole counts of the allowed units, largest first, then shows the units
 * from the first non-zero one up to the unit-count limit, leaving out zeros and joining the rest
 * with spaces.
 */
#include "Platform/DurationFormatter.h"

#include <QStringList>

#include <array>
#include <cmath>

namespace zuvo {

namespace {

struct DurationUnit {
    unsigned flag;
    double seconds;
    const char* suffix;
};

constexpr std::array<DurationUnit, 3> kDurationUnits{{
    {DurationFormatter::Hours, 3600.0, "h"},
    {DurationFormatter::Minutes, 60.0, "m"},
    {DurationFormatter::Seconds, 1.0, "s"},
}};

} // namespace

std::optional<QString> DurationFormatter::abbreviated(double seconds, unsigned allowedUnits, int maximumUnitCount)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return std::nullopt;

    struct Part {
        qint64 value;
        const char* suffix;
    };
    std::array<Part, kDurationUnits.size()> parts{};
    size_t count = 0;
    double remaining = seconds;
    for (const DurationUnit& unit : kDurationUnits) {
        if (!(allowedUnits & unit.flag))
            continue;
        // Each allowed unit takes whole counts of what the larger units left: 9965 seconds with
        // hours and minutes allowed gives 2h and leaves 2765, then 46m, and the last 5 seconds are
        // dropped.
        const double whole = std::floor(remaining / unit.seconds);
        parts[count++] = {qint64(whole), unit.suffix};
        remaining -= whole * unit.seconds;
    }
    if (count == 0)
        return std::nullopt;

    size_t first = 0;
    while (first < count && parts[first].value == 0)
        ++first;
    if (first == count)
        return QStringLiteral("0") + QLatin1String(parts[count - 1].suffix);

    // The limit counts positions from the first non-zero unit, zero units included: 3605 seconds
    // with every unit and a limit of 2 keeps 1h and 0m, so only "1h" is shown. A limit of zero or
    // less shows every unit.
    const size_t limit = maximumUnitCount > 0 ? std::min(count, first + size_t(maximumUnitCount)) : count;
    QStringList shown;
    for (size_t i = first; i < limit; ++i) {
        if (parts[i].value != 0)
            shown.append(QString::number(parts[i].value) + QLatin1String(parts[i].suffix));
    }
    return shown.join(QLatin1Char(' '));
}

} // namespace zuvo
