#pragma once

#include "Platform/ProcessOutcome.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace zuvo {

// What the machine says about its device management and disk encryption. The platform's own
// tools are run where they exist; elsewhere the answers come from what this machine has: an
// installed, trusted configuration profile counts as enrolment, and disk encryption is on when
// the file system of the folder asked about sits on a dm-crypt device.
class DeviceManagementProbe {
public:
    // Where the probe looks. The defaults are the machine's own; tests point them at fixtures.
    struct Locations {
        QString profilesMarker = QStringLiteral("/var/db/ConfigurationProfiles/Settings/.profilesAreInstalled");
        QString profileStore = QStringLiteral("/var/db/ConfigurationProfiles/Store");
        QString managedPreferences;
        uid_t managedPreferencesOwner = 0;
        QString profilesTool = QStringLiteral("/usr/bin/profiles");
        QString encryptionTool = QStringLiteral("/usr/bin/fdesetup");
        QString sysfsRoot = QStringLiteral("/sys");
        QString mountInfo = QStringLiteral("/proc/self/mountinfo");

        Locations();
    };

    DeviceManagementProbe() = default;
    explicit DeviceManagementProbe(Locations locations);

    // True when the profiles marker exists, the profile store lists an entry, or a trusted
    // managed-preferences profile is installed.
    bool hasConfigurationProfiles() const;

    // The enrolment status printed by the platform's profiles tool; nothing when the tool is
    // missing, fails or prints something that is not UTF-8.
    std::optional<QString> enrollmentStatus() const;
    // The same run of the profiles tool, with the way it failed when it did.
    ProcessOutcome runEnrollmentTool() const;
    // Whether the profiles tool is there at all; most computers of this platform have none.
    bool hasEnrollmentTool() const;

    // Whether management reaches the account `username`: something exists under its name in
    // the folder of the managed preferences, where per-account preferences are installed.
    bool hasAccountManagedPreferences(const QString& username) const;

    // Whether the disk holding `folder` is encrypted: from the platform's encryption tool when
    // it exists (its status says "FileVault is On"), else from the block devices below the
    // folder's file system.
    bool isDiskEncryptionOn(const QString& folder) const;

private:
    bool isOnDmCrypt(const QString& folder) const;
    bool isCryptDevice(const QString& device, int depth) const;

    Locations m_locations;
};

} // namespace zuvo
