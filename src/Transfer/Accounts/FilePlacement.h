#pragma once

#include "Platform/UserFolderMove.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QString>

#include <optional>

namespace zuvo {

// Where received files land on the destination: a user folder's files in the destination's
// folder of the same kind, the rewrite rules of the mapping, then the one rule for received
// paths against the destination home. A value, so any thread can use it.
struct FilePlacement {
    ReceivedPathRule rule;
    // The mapping whose rewrite rules move a path (the account mapper's).
    std::optional<UserMapping> rewriting;
    // The source's user folders onto the destination home's, as the manifest names the source's.
    UserFolderMove folders;

    // The absolute path for a received path; nothing when the path is refused, also when it
    // names the home itself, which no received file may replace.
    std::optional<QString> target(const QString& receivedPath) const;
};

} // namespace zuvo
