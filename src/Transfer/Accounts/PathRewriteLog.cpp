/*
 * Serialises a PathRewriteLog to JSON and back under the same four keys its fields() lists, so
 * toJson and fromJson round-trip a log field by field.
 */
#include "Transfer/Accounts/PathRewriteLog.h"

namespace zuvo {

void toJson(Json& json, const PathRewriteLog& value)
{
    json::Writer w(json);
    w.put("filePath", value.filePath);
    w.put("originalValue", value.originalValue);
    w.put("rewrittenValue", value.rewrittenValue);
    w.put("key", value.key);
}

void fromJson(const Json& json, PathRewriteLog& value)
{
    const json::Reader r(json);
    r.get("filePath", value.filePath);
    r.get("originalValue", value.originalValue);
    r.get("rewrittenValue", value.rewrittenValue);
    r.get("key", value.key);
}

} // namespace zuvo
