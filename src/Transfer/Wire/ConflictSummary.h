#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zuvo {

// One path that exists on both machines, with sizes and times. Identified by its path.
struct ConflictSummary {
    // The tilde path exactly as the source asked about it.
    QString path;
    qint64 sourceSize = 0;
    qint64 destSize = 0;
    QDateTime sourceModified;
    QDateTime destModified;
    std::optional<ConflictPolicy> perFilePolicy;

    const QString& id() const { return path; }

    static void fields(auto& self, auto&& visit)
    {
        visit("path", self.path);
        visit("sourceSize", self.sourceSize);
        visit("destSize", self.destSize);
        visit("sourceModified", self.sourceModified);
        visit("destModified", self.destModified);
        visit("perFilePolicy", self.perFilePolicy);
    }

    bool operator==(const ConflictSummary&) const = default;
};

} // namespace zuvo
