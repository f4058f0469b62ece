/*
 * Converts an exclusion summary to and from JSON, one key per field, named as in its fields()
 * visitor, with the path as its identity.
 */
#include "DataCategories/Preflight/ExclusionSummary.h"

namespace zuvo {

void toJson(Json& json, const ExclusionSummary& value)
{
    json::Writer w(json);
    w.put("path", value.path);
    w.put("rule", value.rule);
    w.put("fileCount", value.fileCount);
    w.put("totalBytes", value.totalBytes);
    w.put("regenerationHint", value.regenerationHint);
    w.put("parentProject", value.parentProject);
}

void fromJson(const Json& json, ExclusionSummary& value)
{
    const json::Reader r(json);
    // Each key must match the one toJson writes; renaming one side alone breaks a saved report
    // being read back.
    r.get("path", value.path);
    r.get("rule", value.rule);
    r.get("fileCount", value.fileCount);
    r.get("totalBytes", value.totalBytes);
    r.get("regenerationHint", value.regenerationHint);
    r.get("parentProject", value.parentProject);
}

} // namespace zuvo
