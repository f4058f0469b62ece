#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// A configuration file or folder of the dotfile catalogue that exists in the home folder.
struct DotfileEntry {
    // Name in the home folder, such as ".ssh".
    QString name;
    // Home folder, "/", name.
    QString path;
    // A folder's allocated size, or a file's own size.
    quint64 size = 0;
    bool exists = true;
    bool isSensitive = false;
    bool requiresOptIn = false;
    QString description;
    // Present for the sensitive entries.
    std::optional<QString> sensitivityReason;

    const QString& id() const { return name; }

    bool operator==(const DotfileEntry&) const = default;
};

void toJson(Json& json, const DotfileEntry& value);
void fromJson(const Json& json, DotfileEntry& value);

} // namespace zuvo
