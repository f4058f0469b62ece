#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// A language version manager whose home folder exists.
struct VersionManagerInfo {
    // "nvm", "rbenv", "pyenv", "asdf", "mise" or "volta".
    QString tool;
    // "~/" followed by the tool's home folder.
    QString configPath;
    QStringList managedVersions;
    // Bytes of its files that move: its version definitions and settings, not the runtimes.
    quint64 sizeBytes = 0;

    const QString& id() const { return tool; }

    static void fields(auto& self, auto&& visit)
    {
        visit("tool", self.tool);
        visit("configPath", self.configPath);
        visit("managedVersions", self.managedVersions);
        visit("sizeBytes", self.sizeBytes);
    }

    bool operator==(const VersionManagerInfo&) const = default;
};

} // namespace zuvo
