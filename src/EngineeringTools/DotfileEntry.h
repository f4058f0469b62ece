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
    // The lengths of the files that move of it: the file, or every file below the folder.
    quint64 size = 0;
    bool exists = true;
    bool isSensitive = false;
    bool requiresOptIn = false;
    QString description;
    // Present for the sensitive entries.
    std::optional<QString> sensitivityReason;

    const QString& id() const { return name; }

    static void fields(auto& self, auto&& visit)
    {
        visit("name", self.name);
        visit("path", self.path);
        visit("size", self.size);
        visit("exists", self.exists);
        visit("isSensitive", self.isSensitive);
        visit("requiresOptIn", self.requiresOptIn);
        visit("description", self.description);
        visit("sensitivityReason", self.sensitivityReason);
    }

    bool operator==(const DotfileEntry&) const = default;
};

} // namespace zuvo
