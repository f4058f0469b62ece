/*
 * Converts a ShellConfigFile to and from Json by putting and getting its six fields under the same
 * key names that its fields() visitor uses, in the same order in both directions.
 */
#include "EngineeringTools/ShellConfigFile.h"

namespace zuvo {

void toJson(Json& json, const ShellConfigFile& value)
{
    json::Writer w(json);
    w.put("filename", value.filename);
    w.put("path", value.path);
    w.put("size", value.size);
    w.put("lastModified", value.lastModified);
    w.put("hardcodedPathCount", value.hardcodedPathCount);
    w.put("pathExportCount", value.pathExportCount);
}

void fromJson(const Json& json, ShellConfigFile& value)
{
    const json::Reader r(json);
    r.get("filename", value.filename);
    r.get("path", value.path);
    r.get("size", value.size);
    r.get("lastModified", value.lastModified);
    r.get("hardcodedPathCount", value.hardcodedPathCount);
    r.get("pathExportCount", value.pathExportCount);
}

} // namespace zuvo
