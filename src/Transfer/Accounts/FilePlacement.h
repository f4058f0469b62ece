#pragma once

#include "Platform/UserFolderMove.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/SharedPlaces.h"

#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// Where received files land on the destination: a user folder's files in the destination's
// folder of the same kind, a file whose place another file of the migration takes beside it,
// then the one rule for received paths against the destination home. Nothing else moves a
// path: the mapping's rewrite rules are for what files hold, and a path that merely names the
// old home (a backup kept under ~/old/home/ann) lands where it was. A value, so any thread can
// use it.
struct FilePlacement {
    ReceivedPathRule rule;
    // The source's user folders onto the destination home's, as the manifest names the source's.
    UserFolderMove folders;
    // The files placed beside another; none while the manifest's are not known.
    std::shared_ptr<const SharedPlaces> shared;

    // The home-relative tilde path at which a received path lands.
    QString placed(const QString& receivedPath) const;
    // The absolute path for a received path; nothing when the path is refused, also when it
    // names the home itself, which no received file may replace.
    std::optional<QString> target(const QString& receivedPath) const;
    // A folder of the manifest whose place another folder of it takes, whose mode and time hold.
    bool givesWay(const QString& folderPath) const { return shared && shared->givesWay(folderPath); }
    // A file that lands beside another file of the manifest: it never replaces anything, and
    // takes the next free name there when its own is taken.
    bool isBeside(const QString& receivedPath) const { return shared && shared->isBeside(receivedPath); }
};

} // namespace zuvo
