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

void toJson(Json& json, const PreFlightReport& value)
{
    json::Writer w(json);
    w.put("generatedAt", value.generatedAt);
    w.put("categories", value.categories);
    w.put("exclusions", value.exclusions);
    w.put("stagedPrefs", value.stagedPrefs);
    w.put("conflicts", value.conflicts);
    w.put("ghostFiles", value.ghostFiles);
    w.put("connectionType", value.connectionType);
    w.put("thunderboltAvailable", value.thunderboltAvailable);
    w.put("totalFiles", value.totalFiles);
    w.put("totalBytes", value.totalBytes);
    w.put("excludedFiles", value.excludedFiles);
    w.put("excludedBytes", value.excludedBytes);
    w.put("estimatedSeconds", value.estimatedSeconds);
    w.put("rootNodes", value.rootNodes);
}

void fromJson(const Json& json, PreFlightReport& value)
{
    const json::Reader r(json);
    r.get("generatedAt", value.generatedAt);
    r.get("categories", value.categories);
    r.get("exclusions", value.exclusions);
    r.get("stagedPrefs", value.stagedPrefs);
    r.get("conflicts", value.conflicts);
    r.get("ghostFiles", value.ghostFiles);
    r.get("connectionType", value.connectionType);
    r.get("thunderboltAvailable", value.thunderboltAvailable);
    r.get("totalFiles", value.totalFiles);
    r.get("totalBytes", value.totalBytes);
    r.get("excludedFiles", value.excludedFiles);
    r.get("excludedBytes", value.excludedBytes);
    r.get("estimatedSeconds", value.estimatedSeconds);
    r.get("rootNodes", value.rootNodes);
}

} // namespace zuvo
