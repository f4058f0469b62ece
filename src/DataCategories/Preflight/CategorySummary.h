#pragma once

#include "DataCategories/Preflight/PreFlightDirectoryNode.h"
#include "Platform/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace zuvo {

// What one scanned category holds. Identified by its category.
struct CategorySummary {
    // The category's identifier.
    QString category;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    // A short line shown with the category.
    std::optional<QString> details;
    std::optional<qint64> stagedCount;
    QList<PreFlightDirectoryNode> rootNodes;

    const QString& id() const { return category; }

    static void fields(auto& self, auto&& visit)
    {
        visit("category", self.category);
        visit("fileCount", self.fileCount);
        visit("totalBytes", self.totalBytes);
        visit("details", self.details);
        visit("stagedCount", self.stagedCount);
        visit("rootNodes", self.rootNodes);
    }

    bool operator==(const CategorySummary&) const = default;
};

} // namespace zuvo
