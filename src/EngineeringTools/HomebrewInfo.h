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
    // The installation holds ARM64 code.
    bool isAppleSilicon = false;
    qint64 formulaeCount = 0;
    qint64 casksCount = 0;
    // The dumped Brewfile; empty when the dump failed.
    QString brewfileContents;
    QStringList outdatedPackages;
    quint64 installSizeEstimate = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("installed", self.installed);
        visit("version", self.version);
        visit("brewPath", self.brewPath);
        visit("isAppleSilicon", self.isAppleSilicon);
        visit("formulaeCount", self.formulaeCount);
        visit("casksCount", self.casksCount);
        visit("brewfileContents", self.brewfileContents);
        visit("outdatedPackages", self.outdatedPackages);
        visit("installSizeEstimate", self.installSizeEstimate);
    }

    bool operator==(const HomebrewInfo&) const = default;
};

} // namespace zuvo
