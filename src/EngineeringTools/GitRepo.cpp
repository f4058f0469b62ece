/*
 * Writes a GitRepo to JSON and reads it back under the same three keys as its fields() visitor:
 * name, path and sizeBytes.
 */
#include "EngineeringTools/GitRepo.h"

namespace zuvo {

void toJson(Json& json, const GitRepo& value)
{
    json::Writer w(json);
    w.put("name", value.name);
    w.put("path", value.path);
    w.put("sizeBytes", value.sizeBytes);
}

void fromJson(const Json& json, GitRepo& value)
{
    const json::Reader r(json);
    r.get("name", value.name);
    r.get("path", value.path);
    r.get("sizeBytes", value.sizeBytes);
}

} // namespace zuvo
