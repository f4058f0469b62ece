/*
 * Serializes HomebrewInfo to JSON and back, with one key per field named like the member, in the
 * order of the struct's fields() visitor. Writer and reader list the same nine keys, so a field
 * added to the struct needs a matching line in both functions and in fields(), or it is neither
 * written nor read.
 */
#include "EngineeringTools/HomebrewInfo.h"

namespace zuvo {

void toJson(Json& json, const HomebrewInfo& value)
{
    json::Writer w(json);
    w.put("installed", value.installed);
    w.put("version", value.version);
    w.put("brewPath", value.brewPath);
    w.put("isAppleSilicon", value.isAppleSilicon);
    w.put("formulaeCount", value.formulaeCount);
    w.put("casksCount", value.casksCount);
    w.put("brewfileContents", value.brewfileContents);
    w.put("outdatedPackages", value.outdatedPackages);
    w.put("installSizeEstimate", value.installSizeEstimate);
}

void fromJson(const Json& json, HomebrewInfo& value)
{
    const json::Reader r(json);
    r.get("installed", value.installed);
    r.get("version", value.version);
    r.get("brewPath", value.brewPath);
    r.get("isAppleSilicon", value.isAppleSilicon);
    r.get("formulaeCount", value.formulaeCount);
    r.get("casksCount", value.casksCount);
    r.get("brewfileContents", value.brewfileContents);
    r.get("outdatedPackages", value.outdatedPackages);
    r.get("installSizeEstimate", value.installSizeEstimate);
}

} // namespace zuvo
