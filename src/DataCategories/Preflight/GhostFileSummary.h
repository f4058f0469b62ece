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

    template<typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit)
    {
        visit("provider", self.provider);
        visit("count", self.count);
        visit("paths", self.paths);
    }

    bool operator==(const GhostFileSummary&) const = default;
};

} // namespace zuvo
