#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// The files of one cloud provider that are only placeholders on this machine. Identified by
// the provider.
struct GhostFileSummary {
    // "iCloud", "Dropbox" or "OneDrive".
    QString provider;
    qint64 count = 0;
    // Absolute paths of at most the first 100 found.
    QStringList paths;

    const QString& id() const { return provider; }

    bool operator==(const GhostFileSummary&) const = default;
};

void toJson(Json& json, const GhostFileSummary& value);
void fromJson(const Json& json, GhostFileSummary& value);

} // namespace zuvo
