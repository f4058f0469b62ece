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

    bool operator==(const ConflictSummary&) const = default;
};

void toJson(Json& json, const ConflictSummary& value);
void fromJson(const Json& json, ConflictSummary& value);

} // namespace zuvo
