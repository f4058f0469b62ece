/*
 * Judges a required byte count against the free space the destination reported. Both figures
 * become signed counts and a tenth is added to the requirement. The validator then decides whether
 * the data fits and how comfortably, stores the outcome and emits resultChanged. Without figures,
 * it clears the result and sets queryFailed.
 */
#include "DataCategories/Preflight/SpaceValidator.h"

#include "Platform/PropertyUpdate.h"

#include <limits>

namespace zuvo {

namespace {

qint64 clampedSigned(quint64 value)
{
    // A count above the largest qint64 becomes that largest value instead of turning negative.
    return value > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(value);
}

// The amount and a tenth, truncated; an amount too large to hold stops at the largest count.
qint64 withBuffer(quint64 requiredBytes)
{
    // Computed in double and then truncated: 1000 gives 1100, and 9 gives 9.
    const double buffered = double(requiredBytes) * 1.1;
    if (buffered >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(buffered);
}

} // namespace

SpaceValidator::SpaceValidator(QObject* parent)
    : QObject(parent)
{
}

void SpaceValidator::validate(quint64 requiredBytes, const std::optional<VolumeCapacity>& destination)
{
    if (!destination) {
        // The result is cleared and resultChanged is emitted before queryFailed changes.
        m_result.reset();
        Q_EMIT resultChanged();
        setQueryFailed(true);
        return;
    }
    SpaceValidationResult result;
    result.availableBytes = clampedSigned(destination->freeBytes);
    result.totalDiskBytes = clampedSigned(destination->totalBytes);
    result.requiredBytes = clampedSigned(requiredBytes);
    result.requiredWithBufferBytes = withBuffer(requiredBytes);
    result.willFit = result.availableBytes >= result.requiredWithBufferBytes;
    if (!result.willFit) {
        // For example, with 1100 needed and 800 free, the shortfall is 300.
        result.shortfallBytes = result.requiredWithBufferBytes - result.availableBytes;
        result.severity = SpaceValidationResult::Severity::insufficient;
    } else {
        // Free space below twice the amount, without forming twice an amount near the limit.
        const quint64 free = quint64(result.availableBytes);
        // For example, with 1000 required, 1500 free is tight (1500 − 1000 = 500 < 1000) and 2500
        // free is plenty. The first test keeps the unsigned subtraction from wrapping.
        const bool tight = free < requiredBytes || free - requiredBytes < requiredBytes;
        result.severity = tight ? SpaceValidationResult::Severity::tight : SpaceValidationResult::Severity::plenty;
    }
    m_result = result;
    Q_EMIT resultChanged();
    setQueryFailed(false);
}

void SpaceValidator::setQueryFailed(bool value)
{
    updateProperty(this, m_queryFailed, value, &SpaceValidator::queryFailedChanged);
}

} // namespace zuvo
