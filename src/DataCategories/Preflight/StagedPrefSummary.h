#pragma once

#include "Platform/Json.h"

#include <QString>

namespace zuvo {

// One staged preference bundle as the report shows it. Identified by its bundle identifier.
struct StagedPrefSummary {
    QString appName;
    QString bundleID;
    // The bundle's staged files and the sum of their sizes.
    qint64 fileCount = 0;
    qint64 totalBytes = 0;

    const QString& id() const { return bundleID; }

    static void fields(auto& self, auto&& visit)
    {
        visit("appName", self.appName);
        visit("bundleID", self.bundleID);
        visit("fileCount", self.fileCount);
        visit("totalBytes", self.totalBytes);
    }

    bool operator==(const StagedPrefSummary&) const = default;
};

} // namespace zuvo
