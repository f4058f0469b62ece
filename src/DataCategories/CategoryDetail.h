#pragma once

#include "Platform/Json.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace zuvo {

// One labelled line of a category's description.
struct CategoryDetail {
    QString label;
    // The tilde path of the folder the line describes; absent for general notes.
    std::optional<QString> path;

    bool operator==(const CategoryDetail&) const = default;
};

inline size_t qHash(const CategoryDetail& detail, size_t seed = 0)
{
    return qHashMulti(seed, detail.label, detail.path.has_value(), detail.path.value_or(QString()));
}

void toJson(Json& json, const CategoryDetail& value);
void fromJson(const Json& json, CategoryDetail& value);

} // namespace zuvo
