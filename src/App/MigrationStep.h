#pragma once

#include "Platform/EnumText.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zuvo {

// The wizard's steps in the order they are walked. The three review steps between the account
// mapping and the transfer belong to the source; the destination never shows them.
enum class MigrationStep {
    welcome = 0,
    roleSelection = 1,
    discovery = 2,
    pairing = 3,
    userMapping = 4,
    manifest = 5,
    preflight = 6,
    preflightSummary = 7,
    progress = 8,
    complete = 9,
};

template<>
struct EnumText<MigrationStep> {
    static constexpr std::array values{
        std::pair{MigrationStep::welcome, std::string_view{"welcome"}},
        std::pair{MigrationStep::roleSelection, std::string_view{"roleSelection"}},
        std::pair{MigrationStep::discovery, std::string_view{"discovery"}},
        std::pair{MigrationStep::pairing, std::string_view{"pairing"}},
        std::pair{MigrationStep::userMapping, std::string_view{"userMapping"}},
        std::pair{MigrationStep::manifest, std::string_view{"manifest"}},
        std::pair{MigrationStep::preflight, std::string_view{"preflight"}},
        std::pair{MigrationStep::preflightSummary, std::string_view{"preflightSummary"}},
        std::pair{MigrationStep::progress, std::string_view{"progress"}},
        std::pair{MigrationStep::complete, std::string_view{"complete"}},
    };
};

inline constexpr std::array kAllMigrationSteps{
    MigrationStep::welcome,  MigrationStep::roleSelection, MigrationStep::discovery,
    MigrationStep::pairing,  MigrationStep::userMapping,   MigrationStep::manifest,
    MigrationStep::preflight, MigrationStep::preflightSummary, MigrationStep::progress,
    MigrationStep::complete,
};

// The step with this raw value; nothing outside 0 to 9.
std::optional<MigrationStep> migrationStepFromRawValue(int rawValue);

// The window title while the step is shown.
QString displayName(MigrationStep step);

// Whether only the source shows the step.
bool isSourceOnly(MigrationStep step);

} // namespace zuvo
