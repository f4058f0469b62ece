#pragma once

#include "Platform/DeviceManagementProbe.h"

#include <QString>

namespace zuvo {

// Whether this machine is enrolled in device management, as managed mode requires when the
// profile asks for a managed source. The test is local: entries in the managed-preferences
// folder count as enrolment; failing that, the platform's profiles tool is asked. A machine on
// which the test cannot run counts as not enrolled, with a reason saying why. The program's own
// profile in that folder is no sign of enrolment.
class SourceAttestation {
public:
    struct Outcome {
        enum class Kind {
            enrolled,
            notEnrolled,
        };

        Kind kind = Kind::notEnrolled;
        // Why the machine does not count as enrolled; empty when it does.
        QString reason;

        static Outcome enrolled() { return {Kind::enrolled, {}}; }
        static Outcome notEnrolled(QString reason) { return {Kind::notEnrolled, std::move(reason)}; }
        bool isEnrolled() const { return kind == Kind::enrolled; }

        bool operator==(const Outcome&) const = default;
    };

    SourceAttestation() = delete;

    // The machine's own test: its managed-preferences folder, then its profiles tool.
    static Outcome attestLocalDevice();
    // Entries of the folder at `managedPreferencesPath` count as enrolment; when it has none
    // and `runProfilesTool` is set, the probe's profiles tool decides. Blocks while the tool
    // runs.
    static Outcome attestLocalDevice(const QString& managedPreferencesPath, bool runProfilesTool,
                                     const DeviceManagementProbe& probe = DeviceManagementProbe());

    // The folder where the machine's managed preferences are installed.
    static QString defaultManagedPreferencesPath();

private:
    static Outcome runProfiles(const DeviceManagementProbe& probe);
};

} // namespace zuvo
