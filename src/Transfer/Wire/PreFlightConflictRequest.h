#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/MachineAccounts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// The source's question which of its files already exist on the destination; the payload of a
// "preFlightConflictRequest" frame.
struct PreFlightConflictRequest {
    // The accounts a peer tells are bounded as they are read.
    static constexpr auto kListBounds = MachineAccounts::kListBounds;

    // Tilde paths of the files the source would write, in its order.
    QStringList pathsToCheck;
    // The canonical upper-case text of a fresh UUID.
    QString requestID;
    // The source's accounts and the one it moves; absent from a source that does not tell them.
    std::optional<MachineAccounts> accounts;
    // The conflict policy the source's transfer will carry, as it stands now, so that the
    // destination says what will become of the files it already has; absent from a source that
    // does not tell it.
    std::optional<ConflictPolicy> conflictPolicy;
    // For each file the transfer would place beside another that takes its place, the names it
    // may take there, in the order the destination tries them (the planned one first); absent
    // from a source that does not ask.
    std::optional<QList<QStringList>> besideNames;

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("pathsToCheck", self.pathsToCheck);
        visit("requestID", self.requestID);
        visit("accounts", self.accounts);
        visit("conflictPolicy", self.conflictPolicy);
        visit("besideNames", self.besideNames);
    }

    bool operator==(const PreFlightConflictRequest&) const = default;
};

// Read from its field list; accounts whose chosen one was refused read as none told.
void fromJson(const Json& json, PreFlightConflictRequest& value);

} // namespace zuvo
