/*
 * Converts a TelemetryEnvelope to and from Json with json::Writer and json::Reader, field by
 * field, under the same six keys that TelemetryEnvelope::fields() visits.
 */
#include "Managed/TelemetryEnvelope.h"

namespace zuvo {

void toJson(Json& json, const TelemetryEnvelope& value)
{
    json::Writer w(json);
    w.put("timestamp", value.timestamp);
    w.put("event", value.event);
    w.put("device", value.device);
    w.put("principal", value.principal);
    w.put("appVersion", value.appVersion);
    w.put("details", value.details);
}

void fromJson(const Json& json, TelemetryEnvelope& value)
{
    const json::Reader r(json);
    r.get("timestamp", value.timestamp);
    r.get("event", value.event);
    r.get("device", value.device);
    r.get("principal", value.principal);
    r.get("appVersion", value.appVersion);
    r.get("details", value.details);
}

} // namespace zuvo
