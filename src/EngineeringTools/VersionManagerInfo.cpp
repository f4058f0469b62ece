/*
 * Converts a VersionManagerInfo to and from Json by putting and getting tool, configPath and
 * managedVersions under the key names that its fields() visitor uses for them.
 */
#include "EngineeringTools/VersionManagerInfo.h"

namespace zuvo {

void toJson(Json& json, const VersionManagerInfo& value)
{
    json::Writer w(json);
    w.put("tool", value.tool);
    w.put("configPath", value.configPath);
    w.put("managedVersions", value.managedVersions);
}

void fromJson(const Json& json, VersionManagerInfo& value)
{
    const json::Reader r(json);
    r.get("tool", value.tool);
    r.get("configPath", value.configPath);
    r.get("managedVersions", value.managedVersions);
}

} // namespace zuvo
