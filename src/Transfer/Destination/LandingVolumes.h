#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Model/TransferManifest.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace zuvo {

// The file systems a manifest's files land on, with the bytes each is to take: a user folder
// that is a link of the receiving user's own may lead to another disk than the home's. Worked
// out from where each file lands, through the links of the folders that exist. Safe on any
// thread; reads the file system.
class LandingVolumes {
public:
    struct Volume {
        // The folder that names the file system: the home for the home's own, else the highest
        // folder below the home on it (a user folder that leads to another disk, or is one).
        QString folder;
        quint64 needed = 0;
        // The home's own file system.
        bool holdsHome = false;
        // The categories whose files land there, in manifest order.
        QStringList categories;
    };

    // The volumes of the manifest's files, the home's first (also when nothing lands there).
    static std::vector<Volume> of(const TransferManifest& manifest, const FilePlacement& placement);
    // The volume a file landing in `folder` (which may not exist yet) lands on, below `home`;
    // the home's when nothing on the way can be looked at. Nothing is needed of it.
    static Volume holding(const QString& folder, const QString& home);
};

} // namespace zuvo
