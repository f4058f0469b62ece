#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// One selectable entry of the developer-tools plan.
struct MigrationItem {
    enum class Category {
        shellConfig,
        dotfile,
        versionManager,
        devDirectory,
        sensitive,
        ide,
    };

    // A file or folder name in the home folder, a tool name or an editor's product.
    QString name;
    QString description;
    // Bytes counted for the entry in the plan's total.
    quint64 sizeBytes = 0;
    // Whether the entry moves; the only field the user changes.
    bool isIncluded = false;
    // The entry starts switched off and must be turned on by the user.
    bool requiresOptIn = false;
    // The entry holds credentials or keys.
    bool isSensitive = false;
    std::optional<QString> sensitivityNote;
    Category category = Category::shellConfig;

    const QString& id() const { return name; }

    bool operator==(const MigrationItem&) const = default;
};

} // namespace zuvo
