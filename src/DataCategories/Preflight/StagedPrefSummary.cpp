/*
 * Writes and reads a StagedPrefSummary under the same four keys that its fields() visits, so any
 * change to the keys must be made in both places.
 */
#include "DataCategories/Preflight/StagedPrefSummary.h"

namespace zuvo {

void toJson(Json& json, const StagedPrefSummary& value)
{
    json::Writer w(json);
    w.put("appName", value.appName);
    w.put("bundleID", value.bundleID);
    w.put("fileCount", value.fileCount);
    w.put("totalBytes", value.totalBytes);
}

void fromJson(const Json& json, StagedPrefSummary& value)
{
    const json::Reader r(json);
    r.get("appName", value.appName);
    r.get("bundleID", value.bundleID);
    r.get("fileCount", value.fileCount);
    r.get("totalBytes", value.totalBytes);
}

} // namespace zuvo
