#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// The Homebrew installation a scan found; no Homebrew is told by the absence of this record.
struct HomebrewInfo {
    bool installed = true;
    // First line of the version output, or "unknown" when the command failed.
    QString version;
    QString brewPath;
    bool isAppleSilicon = false;
    qint64 formulaeCount = 0;
    qint64 casksCount = 0;
    // The dumped Brewfile; empty when the dump failed.
    QString brewfileContents;
    QStringList outdatedPackages;
    quint64 installSizeEstimate = 0;

    bool operator==(const HomebrewInfo&) const = default;
};

void toJson(Json& json, const HomebrewInfo& value);
void fromJson(const Json& json, HomebrewInfo& value);

} // namespace zuvo
