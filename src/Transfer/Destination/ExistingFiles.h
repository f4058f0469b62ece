#pragma once

#include "Transfer/Accounts/ReceivedPathRule.h"

#include <QString>

#include <optional>

namespace zuvo {

// What counts as a file the receiving account already has: anything in its home but what this
// application keeps or leaves there itself (its state folders and the other places that never
// move, which the rule refuses, and the temporary files of a transfer). The warning about an
// account that already has files and the answer to the source's question which of its files
// exist here judge by it. Safe on any thread.
class ExistingFiles {
public:
    // Where a received path lands when it names something of the account's own; nothing for a
    // path the rule refuses or an item of this application.
    static std::optional<QString> accountPath(const QString& receivedPath, const ReceivedPathRule& rule);

    // Whether the folder (inside the rule's home) holds an entry of the account's own, hidden
    // entries included, one level deep. A missing folder holds none; of one that cannot be read
    // (this program may not look into another account's home) nothing is known.
    static std::optional<bool> folderHoldsAny(const QString& folder, const ReceivedPathRule& rule);
};

} // namespace zuvo
