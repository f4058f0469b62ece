/*
 * Converts a category summary to and from JSON, one key per field, under the same names that its
 * fields() visitor uses.
 */
#include "DataCategories/Preflight/CategorySummary.h"

namespace zuvo {

void toJson(Json& json, const CategorySummary& value)
{
    json::Writer w(json);
    w.put("category", value.category);
    w.put("fileCount", value.fileCount);
    w.put("totalBytes", value.totalBytes);
    w.put("details", value.details);
    w.put("stagedCount", value.stagedCount);
    w.put("rootNodes", value.rootNodes);
}

void fromJson(const Json& json, CategorySummary& value)
{
    const json::Reader r(json);
    // The keys read here match those toJson writes, so a renamed key must change in both functions
    // and in fields() together.
    r.get("category", value.category);
    r.get("fileCount", value.fileCount);
    r.get("totalBytes", value.totalBytes);
    r.get("details", value.details);
    r.get("stagedCount", value.stagedCount);
    r.get("rootNodes", value.rootNodes);
}

} // namespace zuvo
