#pragma once

#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QString>

#include <optional>

namespace zuvo {

// Where received files land on the destination: the rewrite rules of a mapping whose homes
// differ, then the one rule for received paths against the destination home. A value, so any
// thread can use it.
struct FilePlacement {
    ReceivedPathRule rule;
    // The mapping whose rewrite rules move a path first (the account mapper's).
    std::optional<UserMapping> rewriting;

    // The absolute path for a received path; nothing when the path is refused, also when it
    // names the home itself, which no received file may replace.
    std::optional<QString> target(const QString& receivedPath) const;
};

} // namespace zuvo
