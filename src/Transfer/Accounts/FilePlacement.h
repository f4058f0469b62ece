#pragma once

#include "Platform/UserFolderMove.h"
#include "Transfer/Accounts/ReceivedPathRule.h"

#include <QString>

#include <optional>

namespace zuvo {

// Where received files land on the destination: a user folder's files in the destination's
// folder of the same kind, then the one rule for received paths against the destination home.
// Nothing else moves a path: the mapping's rewrite rules are for what files hold, and a path
// that merely names the old home (a backup kept under ~/old/home/ann) lands where it was. A
// value, so any thread can use it.
struct FilePlacement {
    ReceivedPathRule rule;
    // The source's user folders onto the destination home's, as the manifest names the source's.
    UserFolderMove folders;

    // The absolute path for a received path; nothing when the path is refused, also when it
    // names the home itself, which no received file may replace.
    std::optional<QString> target(const QString& receivedPath) const;
};

} // namespace zuvo
