#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/ConflictSummary.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/MachineAccounts.h"

#include <QList>
#include <QString>

#include <optional>

namespace zuvo {

// The destination's answer: the asked paths that exist there; the payload of a
// "preFlightConflictResponse" frame.
struct PreFlightConflictResponse {
    // The accounts a peer tells are bounded as they are read.
    static constexpr auto kListBounds = MachineAccounts::kListBounds;

    // The identifier of the request answered, unchanged.
    QString requestID;
    // One per existing path, in request order.
    QList<ConflictSummary> conflicts;
    // The file system of the destination home, for the source's space checks; absent from a
    // destination that does not report them.
    std::optional<quint64> freeBytes;
    std::optional<quint64> totalBytes;
    // True while the destination's user has not yet started that side of the transfer (the
    // receiving account is still being chosen): a manifest sent now waits for them. Absent from
    // a destination that is ready, and from one that does not tell.
    std::optional<bool> awaitingUser;
    // The destination's accounts and the one it receives into; absent from a destination that
    // does not tell them.
    std::optional<MachineAccounts> accounts;
    // Whether the destination can write into the home of the account it receives into; absent
    // while it has chosen none, and from a destination that does not tell.
    std::optional<HomeAccess> homeAccess;
    // How many of the asked paths could not be examined there (the receiving account's folders
    // cannot be read): whether they exist is unknown, so they are in no conflict. Absent when
    // every one could be, and from a destination that does not tell.
    std::optional<qint64> uncheckedPaths;
    // Whether the destination is enrolled in device management, by its own check; absent from a
    // destination that does not tell, which leaves it not known.
    std::optional<bool> deviceManagementEnrolled;
    // For each list of names asked about beside another file, the one the destination would place
    // the file under now: the first no file there has, or that could not be looked at; empty when
    // it holds them all. Absent when not asked, and from a destination that does not move such a
    // file on to a free name (its conflict policy decides there).
    std::optional<QStringList> placedBeside;
    // The destination's computer name, so that the source names it however the transfer ends;
    // absent from a destination that does not tell.
    std::optional<QString> hostname;
    // What holds the source's conflict policy on the destination (conflictPolicyRuling): the
    // policy its profile fixes, and the one its user was told would become of their files. Absent
    // when none does, and from a destination that does not tell.
    std::optional<ConflictPolicy> conflictPolicyFixed;
    std::optional<ConflictPolicy> conflictPolicyPromised;

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("requestID", self.requestID);
        visit("conflicts", self.conflicts);
        visit("freeBytes", self.freeBytes);
        visit("totalBytes", self.totalBytes);
        visit("awaitingUser", self.awaitingUser);
        visit("accounts", self.accounts);
        visit("homeAccess", self.homeAccess);
        visit("uncheckedPaths", self.uncheckedPaths);
        visit("deviceManagementEnrolled", self.deviceManagementEnrolled);
        visit("placedBeside", self.placedBeside);
        visit("hostname", self.hostname);
        visit("conflictPolicyFixed", self.conflictPolicyFixed);
        visit("conflictPolicyPromised", self.conflictPolicyPromised);
    }

    bool operator==(const PreFlightConflictResponse&) const = default;
};

// Read from its field list; accounts whose chosen one was refused read as none told, and the
// destination's name and the texts of the home's access are made plain (PeerText).
void fromJson(const Json& json, PreFlightConflictResponse& value);

} // namespace zuvo
