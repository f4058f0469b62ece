#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// What the destination's device-management inspection found.
struct MDMSafetyResult {
    // Configuration profiles are installed on this machine (the same value as hasConfigProfiles).
    bool isEnrollmentIntact = false;
    bool hasConfigProfiles = false;
    // The enrolment line the platform's profiles tool reported; absent when it reported nothing.
    std::optional<QString> enrollmentProfileIdentifier;
    // The disk holding the destination home is encrypted.
    bool isFileVaultEnabled = false;
    // User-facing warnings, in the order they were found.
    QStringList warnings;

    bool operator==(const MDMSafetyResult&) const = default;
};

} // namespace zuvo
