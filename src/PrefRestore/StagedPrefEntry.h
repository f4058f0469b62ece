#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// One held-back file of a staged bundle.
struct StagedPrefEntry {
    // Where the staged copy lies inside the bundle's folder.
    QString stagedPath;
    // Where the file belongs, a home-relative tilde path.
    QString destinationRelativePath;
    quint64 size = 0;
    // Permission bits to give the file when it is applied.
    std::optional<quint16> mode;

    static void fields(auto& self, auto&& visit)
    {
        visit("stagedPath", self.stagedPath);
        visit("destinationRelativePath", self.destinationRelativePath);
        visit("size", self.size);
        visit("mode", self.mode);
    }

    bool operator==(const StagedPrefEntry&) const = default;
};

} // namespace zuvo
