/*
 * Maps the wizard's steps to and from raw integers, gives each step its window title, and tells
 * which steps only the source shows. The raw lookup indexes kAllMigrationSteps, so that array's
 * order must match the enum's raw values.
 */
#include "App/MigrationStep.h"

namespace zuvo {

std::optional<MigrationStep> migrationStepFromRawValue(int rawValue)
{
    // The range check comes before indexing: -1 or 10 gives nullopt, while 5 gives
    // kAllMigrationSteps[5], which is manifest.
    if (rawValue < 0 || rawValue >= int(kAllMigrationSteps.size()))
        return std::nullopt;
    return kAllMigrationSteps[std::size_t(rawValue)];
}

QString displayName(MigrationStep step)
{
    switch (step) {
    case MigrationStep::welcome:
        return QStringLiteral("Welcome");
    case MigrationStep::roleSelection:
        return QStringLiteral("Role");
    case MigrationStep::discovery:
        return QStringLiteral("Discovery");
    case MigrationStep::pairing:
        return QStringLiteral("Pairing");
    case MigrationStep::userMapping:
        return QStringLiteral("User Mapping");
    case MigrationStep::manifest:
        return QStringLiteral("What to Move");
    case MigrationStep::preflight:
        return QStringLiteral("Pre-flight Check");
    case MigrationStep::preflightSummary:
        return QStringLiteral("Review");
    case MigrationStep::progress:
        return QStringLiteral("Transfer");
    case MigrationStep::complete:
        return QStringLiteral("Complete");
    }
    // Reached only for a value outside the named cases, such as a cast integer, and gives an empty
    // title.
    return {};
}

bool isSourceOnly(MigrationStep step)
{
    return step == MigrationStep::manifest || step == MigrationStep::preflight
        || step == MigrationStep::preflightSummary;
}

} // namespace zuvo
