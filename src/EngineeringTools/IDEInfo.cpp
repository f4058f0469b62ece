/*
 * Converts IDEInfo to and from JSON under keys named like its six members, with the extension
 * names as one list. toJson and fromJson must keep the same key set as fields() for a record to
 * survive a save and load.
 */
#include "EngineeringTools/IDEInfo.h"

namespace zuvo {

void toJson(Json& json, const IDEInfo& value)
{
    json::Writer w(json);
    w.put("product", value.product);
    w.put("displayName", value.displayName);
    w.put("userDataPath", value.userDataPath);
    w.put("extensionsPath", value.extensionsPath);
    w.put("extensions", value.extensions);
    w.put("userDataSizeBytes", value.userDataSizeBytes);
}

void fromJson(const Json& json, IDEInfo& value)
{
    const json::Reader r(json);
    r.get("product", value.product);
    r.get("displayName", value.displayName);
    r.get("userDataPath", value.userDataPath);
    r.get("extensionsPath", value.extensionsPath);
    r.get("extensions", value.extensions);
    r.get("userDataSizeBytes", value.userDataSizeBytes);
}

} // namespace zuvo
