/*
 * Converts GlobalPackages to and from JSON with one key per count. The keys match the names the
 * struct's fields() visitor uses, so both paths name the four counts alike. Each reader call fills
 * the matching member.
 */
#include "EngineeringTools/GlobalPackages.h"

namespace zuvo {

void toJson(Json& json, const GlobalPackages& value)
{
    json::Writer w(json);
    w.put("npmGlobalsCount", value.npmGlobalsCount);
    w.put("pipPackagesCount", value.pipPackagesCount);
    w.put("gemPackagesCount", value.gemPackagesCount);
    w.put("cargoPackagesCount", value.cargoPackagesCount);
}

void fromJson(const Json& json, GlobalPackages& value)
{
    const json::Reader r(json);
    r.get("npmGlobalsCount", value.npmGlobalsCount);
    r.get("pipPackagesCount", value.pipPackagesCount);
    r.get("gemPackagesCount", value.gemPackagesCount);
    r.get("cargoPackagesCount", value.cargoPackagesCount);
}

} // namespace zuvo
