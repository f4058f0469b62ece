#include "DataCategories/Preflight/PreFlightReport.h"

namespace zuvo {

namespace {

void collectIncludedFiles(const PreFlightDirectoryNode& node, QStringList& paths)
{
    if (node.status != PreFlightDirectoryNode::NodeStatus::included)
        return;
    if (!node.isDirectory) {
        paths.append(node.path);
        return;
    }
    for (const PreFlightDirectoryNode& child : node.children.value_or(std::vector<PreFlightDirectoryNode>{}))
        collectIncludedFiles(child, paths);
}

} // namespace

QStringList PreFlightReport::includedFilePaths() const
{
    QStringList paths;
    for (const PreFlightDirectoryNode& root : rootNodes)
        collectIncludedFiles(root, paths);
    return paths;
}

} // namespace zuvo
