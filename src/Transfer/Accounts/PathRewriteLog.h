#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// One value rewritten in one received file.
struct PathRewriteLog {
    // The rewritten file, an absolute path.
    QString filePath;
    // For a property list the string value as it stood; for a text file the rule's pattern.
    QString originalValue;
    // For a property list the value after the rule; for a text file the rule's replacement.
    QString rewrittenValue;
    // For a property list the key of the nearest dictionary entry holding the value.
    std::optional<QString> key;

    static void fields(auto& self, auto&& visit)
    {
        visit("filePath", self.filePath);
        visit("originalValue", self.originalValue);
        visit("rewrittenValue", self.rewrittenValue);
        visit("key", self.key);
    }

    bool operator==(const PathRewriteLog&) const = default;
};

} // namespace zuvo
