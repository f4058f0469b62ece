#pragma once

#include "DataCategories/CategoryDetail.h"
#include "DataCategories/SizeMeasurement.h"
#include "Platform/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// One selectable kind of user data. The identifiers are the system's shared vocabulary: the
// manifest's category of every file, the keys of the handler table and of per-category
// progress, and the names the configuration profile allows; they compare exactly.
//
// Two values with the same identifier but another selection or size are different values, so
// look categories up by `id`.
struct DataCategory {
    QString id;
    QString displayName;
    QString description;
    // A symbol name shown beside the name.
    QString iconName;
    // Home-relative tilde paths making up the category; a path names a folder or one file.
    QStringList paths;
    QList<CategoryDetail> details;
    bool isSelected = false;
    quint64 estimatedSize = 0;
    // Absent until the estimate has been measured: until then the size is being calculated, and
    // an estimate of 0 says nothing. Present, the estimate is a figure, 0 included.
    std::optional<SizeMeasurement> sizeMeasurement;
    bool isSensitive = false;
    std::optional<QString> sensitivityWarning;

    static void fields(auto& self, auto&& visit)
    {
        visit("id", self.id);
        visit("displayName", self.displayName);
        visit("description", self.description);
        visit("iconName", self.iconName);
        visit("paths", self.paths);
        visit("details", self.details);
        visit("isSelected", self.isSelected);
        visit("estimatedSize", self.estimatedSize);
        visit("sizeMeasurement", self.sizeMeasurement);
        visit("isSensitive", self.isSensitive);
        visit("sensitivityWarning", self.sensitivityWarning);
    }

    bool operator==(const DataCategory&) const = default;

    // The five built-in categories, in this order: userFiles, applicationData, keychain,
    // systemSettings, browserData. Not selected, no estimate.
    static QList<DataCategory> allCategories();
    // The developer-tools category, kept apart from allCategories(); its files come from the
    // developer-tools plan.
    static DataCategory engineeringTools();
};

inline size_t qHash(const DataCategory& category, size_t seed = 0)
{
    return qHashMulti(seed, category.id, category.displayName, category.description, category.iconName,
                      category.paths, category.details, category.isSelected, category.estimatedSize,
                      category.sizeMeasurement.has_value(),
                      category.sizeMeasurement.value_or(SizeMeasurement{}), category.isSensitive,
                      category.sensitivityWarning.value_or(QString()));
}

} // namespace zuvo
