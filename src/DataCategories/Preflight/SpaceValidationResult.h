#pragma once

#include <QtGlobal>

#include <optional>

namespace zuvo {

// Whether the selected data fits, with a safety margin, in the destination's free space.
struct SpaceValidationResult {
    enum class Severity {
        plenty,
        tight,
        insufficient,
        unknown,
    };

    qint64 availableBytes = 0;
    qint64 totalDiskBytes = 0;
    qint64 requiredBytes = 0;
    // The required amount and a tenth more.
    qint64 requiredWithBufferBytes = 0;
    bool willFit = false;
    // How much is missing when it does not fit.
    std::optional<qint64> shortfallBytes;
    Severity severity = Severity::unknown;

    bool operator==(const SpaceValidationResult&) const = default;
};

} // namespace zuvo
