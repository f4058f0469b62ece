#include "ConfigurationProfile/MDMAppManifest.h"

namespace zuvo {

void toJson(Json& json, const MDMAppManifest::IncomingApp& value)
{
    json::Writer w(json);
    w.put("bundleID", value.bundleID);
    w.put("displayName", value.displayName);
    w.put("expectedAt", value.expectedAt);
}

void fromJson(const Json& json, MDMAppManifest::IncomingApp& value)
{
    const json::Reader r(json);
    r.get("bundleID", value.bundleID);
    r.get("displayName", value.displayName);
    r.get("expectedAt", value.expectedAt);
}

void toJson(Json& json, const MDMAppManifest& value)
{
    json::Writer w(json);
    w.put("apps", value.apps);
}

void fromJson(const Json& json, MDMAppManifest& value)
{
    const json::Reader r(json);
    r.get("apps", value.apps);
}

std::optional<MDMAppManifest> MDMAppManifest::decoded(const QString& json)
{
    return decoded(json.toUtf8());
}

std::optional<MDMAppManifest> MDMAppManifest::decoded(const QByteArray& utf8)
{
    return json::tryDecode<MDMAppManifest>(utf8);
}

} // namespace zuvo
