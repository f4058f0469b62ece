/*
 * Converts an XcodeInfo to and from Json. toJson puts its four fields under the key names that its
 * fields() visitor uses, and fromJson reads them back under the same names into an existing value.
 */
#include "EngineeringTools/XcodeInfo.h"

namespace zuvo {

void toJson(Json& json, const XcodeInfo& value)
{
    json::Writer w(json);
    w.put("installed", value.installed);
    w.put("version", value.version);
    w.put("commandLineToolsPath", value.commandLineToolsPath);
    w.put("simulatorDataSize", value.simulatorDataSize);
}

void fromJson(const Json& json, XcodeInfo& value)
{
    const json::Reader r(json);
    r.get("installed", value.installed);
    r.get("version", value.version);
    r.get("commandLineToolsPath", value.commandLineToolsPath);
    r.get("simulatorDataSize", value.simulatorDataSize);
}

} // namespace zuvo
