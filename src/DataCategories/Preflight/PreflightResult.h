#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zuvo {

// The outcome of one run of the readiness checks. The defaults are the values each run starts
// from.
struct PreflightResult {
    bool sourceHomeReadable = true;
    // The destination reported its free space (in its answer to the pre-flight question). When
    // it did not, the space is neither passed nor failed: the screens show it as unable to check.
    bool destinationSpaceChecked = false;
    // The destination's free space covers the manifest and a tenth more; false while unchecked.
    bool destinationSpaceAvailable = false;
    quint64 destinationFreeBytes = 0;
    quint64 requiredBytes = 0;
    // This machine is on mains power; the destination's power is not known here and takes the
    // same value.
    bool sourcePowerConnected = true;
    bool destinationPowerConnected = true;
    // The destination told whether it is enrolled in device management (in its answer to the
    // pre-flight question), and whether it is; an older destination tells neither.
    bool destinationEnrolmentKnown = false;
    bool destinationMDMEnrolled = false;
    // Placeholders of a cloud drive this platform does not have: always none here.
    bool iCloudStubsDetected = false;
    qint64 iCloudStubCount = 0;
    qint64 iCloudStubSizeBytes = 0;
    bool browsersClosed = true;
    // Display names of the running browsers, sorted.
    QStringList runningBrowsers;
    QStringList warnings;
    // Conditions under which the migration must not start.
    QStringList blockers;

    bool operator==(const PreflightResult&) const = default;
};

} // namespace zuvo
