#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// The files of one cloud provider that are only placeholders on this machine. Identified by
// the provider.
struct GhostFileSummary {
    // "Dropbox" or "OneDrive".
    QString provider;
    qint64 count = 0;
    // Absolute paths of at most the first 100 found.
    QStringList paths;

    const QString& id() const { return provider; }

    static void fields(auto& self, auto&& visit)
    {
        visit("provider", self.provider);
        visit("count", self.count);
        visit("paths", self.paths);
    }

    bool operator==(const GhostFileSummary&) const = default;
};

} // namespace zuvo
