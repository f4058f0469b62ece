/*
 * Decodes the app manifest from JSON; the text overload converts to UTF-8 and hands over to the
 * byte overload.
 */
#include "ConfigurationProfile/MDMAppManifest.h"

namespace zuvo {

std::optional<MDMAppManifest> MDMAppManifest::decoded(const QString& json)
{
    return decoded(json.toUtf8());
}

std::optional<MDMAppManifest> MDMAppManifest::decoded(const QByteArray& utf8)
{
    return json::tryDecode<MDMAppManifest>(utf8);
}

} // namespace zuvo
