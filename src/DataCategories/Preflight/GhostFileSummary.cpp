#include "DataCategories/Preflight/GhostFileSummary.h"

namespace zuvo {

void toJson(Json& json, const GhostFileSummary& value)
{
    json::Writer w(json);
    w.put("provider", value.provider);
    w.put("count", value.count);
    w.put("paths", value.paths);
}

void fromJson(const Json& json, GhostFileSummary& value)
{
    const json::Reader r(json);
    r.get("provider", value.provider);
    r.get("count", value.count);
    r.get("paths", value.paths);
}

} // namespace zuvo
