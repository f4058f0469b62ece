#include "Transfer/Wire/PreFlightConflictRequest.h"

namespace zuvo {

void toJson(Json& json, const PreFlightConflictRequest& value)
{
    json::Writer w(json);
    w.put("pathsToCheck", value.pathsToCheck);
    w.put("requestID", value.requestID);
}

void fromJson(const Json& json, PreFlightConflictRequest& value)
{
    const json::Reader r(json);
    r.get("pathsToCheck", value.pathsToCheck);
    r.get("requestID", value.requestID);
}

} // namespace zuvo
