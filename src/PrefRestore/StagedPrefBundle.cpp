/*
 * Writes a staged bundle record as JSON and reads it back under fixed field names, the same names
 * the struct's fields() visitor uses. The two functions must agree on every key, or a written
 * bundle.json would not read back as the bundle that was staged.
 */
#include "PrefRestore/StagedPrefBundle.h"

namespace zuvo {

void toJson(Json& json, const StagedPrefBundle& value)
{
    json::Writer w(json);
    w.put("id", value.id);
    w.put("displayName", value.displayName);
    w.put("triggers", value.triggers);
    w.put("entries", value.entries);
    w.put("stagedAt", value.stagedAt);
    w.put("expiresAt", value.expiresAt);
    w.put("originatedFromMDM", value.originatedFromMDM);
}

void fromJson(const Json& json, StagedPrefBundle& value)
{
    const json::Reader r(json);
    r.get("id", value.id);
    r.get("displayName", value.displayName);
    r.get("triggers", value.triggers);
    r.get("entries", value.entries);
    r.get("stagedAt", value.stagedAt);
    r.get("expiresAt", value.expiresAt);
    r.get("originatedFromMDM", value.originatedFromMDM);
}

} // namespace zuvo
