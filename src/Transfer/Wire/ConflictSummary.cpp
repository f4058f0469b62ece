/*
 * Converts a ConflictSummary to and from JSON with one key per field. Reading and writing use the
 * same six keys that its fields() visitor names.
 */
#include "Transfer/Wire/ConflictSummary.h"

namespace zuvo {

void toJson(Json& json, const ConflictSummary& value)
{
    json::Writer w(json);
    w.put("path", value.path);
    w.put("sourceSize", value.sourceSize);
    w.put("destSize", value.destSize);
    w.put("sourceModified", value.sourceModified);
    w.put("destModified", value.destModified);
    w.put("perFilePolicy", value.perFilePolicy);
}

void fromJson(const Json& json, ConflictSummary& value)
{
    const json::Reader r(json);
    r.get("path", value.path);
    r.get("sourceSize", value.sourceSize);
    r.get("destSize", value.destSize);
    r.get("sourceModified", value.sourceModified);
    r.get("destModified", value.destModified);
    r.get("perFilePolicy", value.perFilePolicy);
}

} // namespace zuvo
