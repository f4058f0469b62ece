#pragma once

#include "Platform/Json.h"

#include <QString>

namespace zuvo {

// A value the destination rewrote in a received file because it named the source account's home,
// as both computers' accounts of the transfer and their migration logs record it.
struct PathRewrite {
    QString filePath;
    QString originalValue;
    QString rewrittenValue;

    static void fields(auto& self, auto&& visit)
    {
        visit("filePath", self.filePath);
        visit("originalValue", self.originalValue);
        visit("rewrittenValue", self.rewrittenValue);
    }

    bool operator==(const PathRewrite&) const = default;
};

} // namespace zuvo
