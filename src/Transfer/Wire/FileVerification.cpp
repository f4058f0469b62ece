/*
 * Converts a FileVerification to and from a JSON object, writing and reading its file path,
 * SHA-256 hash and size, each under its own key name.
 */
#include "Transfer/Wire/FileVerification.h"

namespace zuvo {

void toJson(Json& json, const FileVerification& value)
{
    json::Writer w(json);
    w.put("filePath", value.filePath);
    w.put("sha256Hash", value.sha256Hash);
    w.put("size", value.size);
}

void fromJson(const Json& json, FileVerification& value)
{
    const json::Reader r(json);
    r.get("filePath", value.filePath);
    r.get("sha256Hash", value.sha256Hash);
    r.get("size", value.size);
}

} // namespace zuvo
