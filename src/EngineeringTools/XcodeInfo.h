#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// Xcode as the scan found it; present after every scan, also when Xcode is not installed, as
// it never is on this platform.
struct XcodeInfo {
    bool installed = false;
    std::optional<QString> version;
    // The active developer folder.
    std::optional<QString> commandLineToolsPath;
    // Allocated size of the user's simulator data; 0 when there is none.
    quint64 simulatorDataSize = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("installed", self.installed);
        visit("version", self.version);
        visit("commandLineToolsPath", self.commandLineToolsPath);
        visit("simulatorDataSize", self.simulatorDataSize);
    }

    bool operator==(const XcodeInfo&) const = default;
};

} // namespace zuvo
