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

    static void fields(auto& self, auto&& visit)
    {
        visit("label", self.label);
        visit("path", self.path);
    }

    bool operator==(const CategoryDetail&) const = default;
};

inline size_t qHash(const CategoryDetail& detail, size_t seed = 0)
{
    return qHashMulti(seed, detail.label, detail.path.has_value(), detail.path.value_or(QString()));
}

} // namespace zuvo
