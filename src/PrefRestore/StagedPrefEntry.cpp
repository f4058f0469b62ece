/*
 * Writes one staged file's entry as JSON and reads it back under the same four keys the struct's
 * fields() visitor names, so an entry survives bundle.json unchanged.
 */
#include "PrefRestore/StagedPrefEntry.h"

namespace zuvo {

void toJson(Json& json, const StagedPrefEntry& value)
{
    json::Writer w(json);
    w.put("stagedPath", value.stagedPath);
    w.put("destinationRelativePath", value.destinationRelativePath);
    w.put("size", value.size);
    w.put("mode", value.mode);
}

void fromJson(const Json& json, StagedPrefEntry& value)
{
    const json::Reader r(json);
    r.get("stagedPath", value.stagedPath);
    r.get("destinationRelativePath", value.destinationRelativePath);
    r.get("size", value.size);
    r.get("mode", value.mode);
}

} // namespace zuvo
