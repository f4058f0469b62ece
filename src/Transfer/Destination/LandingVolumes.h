#pragma once

#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Model/TransferManifest.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zuvo {

// The file systems a manifest's files land on, with the bytes each is to take: a user folder
// that is a link of the receiving user's own may lead to another disk than the home's, or be a
// disk of its own. Worked out from where each file lands, looking at the folders on the way as
// placing reaches them: a link placing does not follow (root's in another account's home) leads
// nowhere, and its files count where the walk stops. Safe on any thread; the looks read the file
// system.
class LandingVolumes {
public:
    // What is at a folder's path, reached as placing reaches it.
    struct Folder {
        // Placing finds a folder there.
        bool reached = false;
        // Of a folder reached: the file system it is on, and its room when it could be told.
        quint64 device = 0;
        std::optional<VolumeCapacity> capacity;

        bool operator==(const Folder&) const = default;
    };
    using Look = std::function<Folder(const QString& folder)>;

    struct Volume {
        // The folder that names the file system: the home for the home's own, else the highest
        // folder below the home on it (a user folder that leads to another disk, or is one).
        QString folder;
        quint64 needed = 0;
        // The home's own file system.
        bool holdsHome = false;
        // The categories whose files land there, in manifest order.
        QStringList categories;
        // The room of that file system as placing reaches it; nothing when it could not be
        // told. Not told of the home's, which is read apart.
        std::optional<VolumeCapacity> capacity;
    };

    // The volumes of the manifest's files, the home's first (also when nothing lands there),
    // folders looked at as placing from this process reaches them.
    static std::vector<Volume> of(const TransferManifest& manifest, const FilePlacement& placement);
    // The same, folders looked at by `look`.
    static std::vector<Volume> of(const TransferManifest& manifest, const FilePlacement& placement,
                                  const Look& look);
    // The volume a file landing in `folder` (which may not exist yet) lands on, below `home`;
    // the home's when nothing on the way can be looked at. Nothing is needed of it.
    static Volume holding(const QString& folder, const QString& home, const Look& look);

    // The folders below the home on the way to where the manifest's files and folders land:
    // each, and each above it up to the home; each once, in no particular order.
    static QStringList foldersOnTheWay(const TransferManifest& manifest, const FilePlacement& placement);

    // Folders below `home` reached as this process's placing reaches them (ConfinedFolder).
    static Look asPlacing(const QString& home);
    // Answers from what was told of folders (by the privileged helper, which reaches them as
    // its placing does), and of `home` itself from this process; a folder not told is not
    // reached.
    static Look told(std::map<QString, Folder> folders, const QString& home);
    // Remembers what `look` answered, so that no folder is looked at twice; not safe to share
    // between threads.
    static Look remembering(Look look);
};

} // namespace zuvo
