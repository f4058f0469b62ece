/*
 * Writes each of a DotfileEntry's eight fields under its own key with json::Writer, and reads the
 * same keys back with json::Reader.
 */
#include "EngineeringTools/DotfileEntry.h"

namespace zuvo {

void toJson(Json& json, const DotfileEntry& value)
{
    json::Writer w(json);
    w.put("name", value.name);
    w.put("path", value.path);
    w.put("size", value.size);
    w.put("exists", value.exists);
    w.put("isSensitive", value.isSensitive);
    w.put("requiresOptIn", value.requiresOptIn);
    w.put("description", value.description);
    w.put("sensitivityReason", value.sensitivityReason);
}

// Reads the keys toJson writes, in the same order. A field added to the struct has to be added to
// both functions and to fields().
void fromJson(const Json& json, DotfileEntry& value)
{
    const json::Reader r(json);
    r.get("name", value.name);
    r.get("path", value.path);
    r.get("size", value.size);
    r.get("exists", value.exists);
    r.get("isSensitive", value.isSensitive);
    r.get("requiresOptIn", value.requiresOptIn);
    r.get("description", value.description);
    r.get("sensitivityReason", value.sensitivityReason);
}

} // namespace zuvo
