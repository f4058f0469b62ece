#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// A folder the scan recognised as regenerable (dependencies, build output, caches,
// version-control data). It moves like everything else; the report names it so that the user
// knows it can be rebuilt. Identified by its path.
struct ExclusionSummary {
    // The folder's path in the form of node paths.
    QString path;
    // The rule that matched, such as "node_modules/".
    QString rule;
    // Regular files anywhere below the folder, and their bytes.
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    // One sentence on how to rebuild the folder.
    QString regenerationHint;
    // The project holding the folder, when one is recognised.
    std::optional<QString> parentProject;

    const QString& id() const { return path; }

    static void fields(auto& self, auto&& visit)
    {
        visit("path", self.path);
        visit("rule", self.rule);
        visit("fileCount", self.fileCount);
        visit("totalBytes", self.totalBytes);
        visit("regenerationHint", self.regenerationHint);
        visit("parentProject", self.parentProject);
    }

    bool operator==(const ExclusionSummary&) const = default;
};

} // namespace zuvo
