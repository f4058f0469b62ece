#pragma once

#include "DataCategories/Preflight/SpaceValidationResult.h"
#include "Platform/VolumeCapacity.h"

#include <QObject>

#include <optional>

namespace zuvo {

// Tells the category-selection screen whether the selected amount fits on the destination and
// how comfortably. The figures are the destination's own, as its answer to the pre-flight
// question reported them; this machine's disk says nothing about the destination's, so without
// them the space is "unable to check". Lives on the main thread.
class SpaceValidator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool queryFailed READ queryFailed NOTIFY queryFailedChanged)

public:
    explicit SpaceValidator(QObject* parent = nullptr);

    // The outcome of the last validation that had figures; absent before the first one and
    // after one without.
    const std::optional<SpaceValidationResult>& result() const { return m_result; }
    // The last validation had no figures of the destination to go by.
    bool queryFailed() const { return m_queryFailed; }

    // Judges `requiredBytes` against the destination's file system. Fits when the free space
    // covers the amount and a tenth more; tight when it is less than twice the amount.
    void validate(quint64 requiredBytes, const std::optional<VolumeCapacity>& destination);

Q_SIGNALS:
    // Every validation replaces the result, so this fires on each one.
    void resultChanged();
    void queryFailedChanged();

private:
    void setQueryFailed(bool value);

    std::optional<SpaceValidationResult> m_result;
    bool m_queryFailed = false;
};

} // namespace zuvo
