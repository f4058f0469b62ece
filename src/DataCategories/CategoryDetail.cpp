/*
 * Converts a CategoryDetail to and from JSON under the keys "label" and "path", matching its
 * fields() names.
 */
#include "DataCategories/CategoryDetail.h"

namespace zuvo {

void toJson(Json& json, const CategoryDetail& value)
{
    json::Writer w(json);
    w.put("label", value.label);
    w.put("path", value.path);
}

void fromJson(const Json& json, CategoryDetail& value)
{
    const json::Reader r(json);
    r.get("label", value.label);
    r.get("path", value.path);
}

} // namespace zuvo
