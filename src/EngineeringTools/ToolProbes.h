#pragma once

#include "EngineeringTools/EngineeringToolsEnvironment.h"
#include "EngineeringTools/FileProbe.h"
#include "EngineeringTools/GlobalPackages.h"
#include "EngineeringTools/HomebrewInfo.h"
#include "EngineeringTools/ToolRunner.h"

#include <optional>

namespace zuvo {

// The probes that ask installed tools, through `tools`: Homebrew and the language package
// managers. Each blocks while its commands run and walks folders, so the detector runs them off
// the main thread; they share no state but `probe`, through which they look at the scanned home
// and the places outside it. None fails: a missing tool or a failing command gives the record's
// defaults.
class ToolProbes {
public:
    // Nothing when no Homebrew executable exists at any of the environment's locations. One the
    // tools may not run is described by its folders.
    static std::optional<HomebrewInfo> homebrew(const FileProbe& probe, const EngineeringToolsEnvironment& environment,
                                                const ToolRunner& tools);
    // The packages installed for the account whose home is probe.homeFolder(): its cargo
    // binaries, and what npm, pip and gem, found on its search path, list for it.
    static GlobalPackages globalPackages(const FileProbe& probe, const ToolRunner& tools);
};

} // namespace zuvo
