#pragma once

#include "EngineeringTools/DevDirectory.h"
#include "EngineeringTools/DotfileEntry.h"
#include "EngineeringTools/GlobalPackages.h"
#include "EngineeringTools/HomebrewInfo.h"
#include "EngineeringTools/IDEInfo.h"
#include "EngineeringTools/ShellConfigFile.h"
#include "EngineeringTools/VersionManagerInfo.h"
#include "EngineeringTools/XcodeInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// What one developer-tools scan found in the source user's home folder. Default-constructed it
// is the empty inventory held before the first scan. It has no file form of its own.
struct EngineeringToolsInventory {
    std::optional<HomebrewInfo> homebrew;
    QList<ShellConfigFile> shellConfigs;
    QList<DotfileEntry> dotfiles;
    QList<DevDirectory> devDirectories;
    QList<VersionManagerInfo> versionManagers;
    std::optional<GlobalPackages> globalPackages;
    std::optional<XcodeInfo> xcode;
    QList<IDEInfo> ides;
    // Bytes of the git configuration (~/.gitconfig and ~/.config/git), which moves whatever the
    // plan says.
    quint64 gitConfigurationBytes = 0;
    // This machine's processor, "ARM64" or "x86-64", once a scan has started.
    QString sourceArchitecture;
    // Why the installed tools could not all be asked what they hold (their private folder gone,
    // a tool that could not be started), so that what they would have told is missing; empty
    // when every one found was asked.
    QString toolsProblem;
    // The symbolic links of another account's home that the scan met and did not follow, as
    // tilde paths in code-point order: what lies behind them is not looked at.
    QStringList linksNotFollowed;

    bool operator==(const EngineeringToolsInventory&) const = default;
};

} // namespace zuvo
