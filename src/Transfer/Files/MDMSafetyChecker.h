#pragma once

#include "Platform/DeviceManagementProbe.h"
#include "Transfer/Files/MDMSafetyResult.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// Guards the destination's device-management state: refuses writes into the folders where the
// system keeps configuration profiles and enrolment data, and inspects a destination for the
// pre-flight checks and the account-mapping step. Safe on any thread.
class MDMSafetyChecker {
public:
    // The folders no received file may be written into.
    static const QStringList& protectedPaths();

    // False when the path, normalised lexically, is one of the protected folders or lies below
    // one (whole components: "/var/db/MDMx" is not below "/var/db/MDM").
    static bool isPathSafe(const QString& path);

    // Profiles, enrolment, disk encryption and the place of the home folder, with the warnings
    // for the user. Blocks while the platform's status tools run; never fails.
    static MDMSafetyResult checkDestination(const QString& destinationHomeFolder,
                                            const DeviceManagementProbe& probe = DeviceManagementProbe());
};

} // namespace zuvo
