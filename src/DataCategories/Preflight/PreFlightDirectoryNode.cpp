#include "DataCategories/Preflight/PreFlightDirectoryNode.h"

namespace zuvo {

void toJson(Json& json, const PreFlightDirectoryNode& value)
{
    json::Writer w(json);
    w.put("path", value.path);
    w.put("name", value.name);
    w.put("isDirectory", value.isDirectory);
    w.put("fileCount", value.fileCount);
    w.put("totalBytes", value.totalBytes);
    w.put("modifiedDate", value.modifiedDate);
    w.put("children", value.children);
    w.put("status", value.status);
    w.put("conflictDetail", value.conflictDetail);
}

void fromJson(const Json& json, PreFlightDirectoryNode& value)
{
    const json::Reader r(json);
    r.get("path", value.path);
    r.get("name", value.name);
    r.get("isDirectory", value.isDirectory);
    r.get("fileCount", value.fileCount);
    r.get("totalBytes", value.totalBytes);
    r.get("modifiedDate", value.modifiedDate);
    r.get("children", value.children);
    r.get("status", value.status);
    r.get("conflictDetail", value.conflictDetail);
}

} // namespace zuvo
