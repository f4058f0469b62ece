#pragma once

#include "Transfer/Wire/ConflictSummary.h"
#include "Platform/EnumText.h"
#include "Platform/Json.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace zuvo {

// One entry of the pre-flight report's shallow tree. Identified by its path.
struct PreFlightDirectoryNode {
    enum class NodeStatus {
        // The entry moves.
        included,
        // A folder that tools can regenerate; it moves too, and the report names it.
        excluded,
        // A file that is only a cloud provider's placeholder.
        ghost,
        conflict,
        staged,
    };

    // A root: the category path as given to the scan; below it: the parent's path, "/" and name.
    QString path;
    QString name;
    bool isDirectory = false;
    // 1 for a file; for a folder the sum over its child nodes, also where those are not kept.
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    // A file's modification time; absent for folders.
    std::optional<QDateTime> modifiedDate;
    // A folder's entries sorted by name; absent for files and for folders on the deepest kept
    // level, empty for a regenerable folder.
    std::optional<std::vector<PreFlightDirectoryNode>> children;
    NodeStatus status = NodeStatus::included;
    std::optional<ConflictSummary> conflictDetail;

    const QString& id() const { return path; }

    static void fields(auto& self, auto&& visit)
    {
        visit("path", self.path);
        visit("name", self.name);
        visit("isDirectory", self.isDirectory);
        visit("fileCount", self.fileCount);
        visit("totalBytes", self.totalBytes);
        visit("modifiedDate", self.modifiedDate);
        visit("children", self.children);
        visit("status", self.status);
        visit("conflictDetail", self.conflictDetail);
    }

    bool operator==(const PreFlightDirectoryNode&) const = default;
};

template<>
struct EnumText<PreFlightDirectoryNode::NodeStatus> {
    using S = PreFlightDirectoryNode::NodeStatus;
    static constexpr std::array values{
        std::pair{S::included, std::string_view{"included"}}, std::pair{S::excluded, std::string_view{"excluded"}},
        std::pair{S::ghost, std::string_view{"ghost"}},       std::pair{S::conflict, std::string_view{"conflict"}},
        std::pair{S::staged, std::string_view{"staged"}},
    };
};

} // namespace zuvo
