#pragma once

#include "EngineeringTools/DevDirectory.h"
#include "EngineeringTools/DotfileEntry.h"
#include "EngineeringTools/EngineeringToolsEnvironment.h"
#include "EngineeringTools/FileProbe.h"
#include "EngineeringTools/GitRepo.h"
#include "EngineeringTools/IDEInfo.h"
#include "EngineeringTools/ShellConfigFile.h"
#include "EngineeringTools/ToolRunner.h"
#include "EngineeringTools/VersionManagerInfo.h"

#include <QList>
#include <QString>

namespace zuvo {

// The probes that look into the scanned home folder (probe.homeFolder()), each driven by a fixed
// catalogue. They read files, list and measure folders and run the version managers' own
// commands; they share no state but `probe` and may run on any thread. Every look below the
// home goes through `probe`, so that in another account's home no link is followed and each
// one met is noted there. None fails: what is missing or unreadable is skipped or counts 0.
// Sizes are those of the files that move, as the manifest lists them: their lengths.
class HomeFolderProbes {
public:
    static QList<ShellConfigFile> shellConfigs(const FileProbe& probe, const QString& username);
    // Sensitive catalogue rows are probed only when `includeSensitive` is true.
    static QList<DotfileEntry> dotfiles(const FileProbe& probe, bool includeSensitive);
    // The version managers' commands run through `tools`; in another account's home than the
    // process's, nothing runs and their versions are the folders they installed. Files of the
    // home are read as HomeFileReader reads them.
    static QList<VersionManagerInfo> versionManagers(const FileProbe& probe,
                                                     const EngineeringToolsEnvironment& environment,
                                                     const ToolRunner& tools);
    static QList<IDEInfo> ides(const FileProbe& probe);
    // Where the editors of ides() keep their settings, as tilde paths: each catalogue editor's
    // "User" folder and the JetBrains products' folder.
    static QStringList editorSettingsPlaces();
    static QList<DevDirectory> devDirectories(const FileProbe& probe);
    // The repositories one or two levels below `folder`, sorted by their lower-cased names.
    static QList<GitRepo> findGitRepos(const FileProbe& probe, const QString& folder);
};

} // namespace zuvo
