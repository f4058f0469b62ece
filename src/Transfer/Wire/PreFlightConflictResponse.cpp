#include "Transfer/Wire/PreFlightConflictResponse.h"

namespace zuvo {

void toJson(Json& json, const PreFlightConflictResponse& value)
{
    json::Writer w(json);
    w.put("requestID", value.requestID);
    w.put("conflicts", value.conflicts);
    w.put("freeBytes", value.freeBytes);
    w.put("totalBytes", value.totalBytes);
}

void fromJson(const Json& json, PreFlightConflictResponse& value)
{
    const json::Reader r(json);
    r.get("requestID", value.requestID);
    r.get("conflicts", value.conflicts);
    r.get("freeBytes", value.freeBytes);
    r.get("totalBytes", value.totalBytes);
}

} // namespace zuvo
