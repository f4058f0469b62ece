/*
 * Reads the destination's answer by its field list, then passes its told accounts to keepIfSound
 * and makes the destination's own texts plain before this side shows or logs them.
 */
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include "Transfer/Wire/PeerText.h"

namespace zuvo {

void fromJson(const Json& json, PreFlightConflictResponse& value)
{
    json::fromJson<PreFlightConflictResponse>(json, value);
    MachineAccounts::keepIfSound(value.accounts);
    // The destination's words, as this side shows them.
    value.hostname = PeerText::plain(value.hostname, UserAccount::kMaxTextLength);
    // Absent while no receiving account is chosen; account names keep UserAccount's text limit,
    // the unowned home the longer path limit.
    if (value.homeAccess) {
        HomeAccess& access = *value.homeAccess;
        access.account = PeerText::plain(access.account, UserAccount::kMaxTextLength);
        access.runningAs = PeerText::plain(access.runningAs, UserAccount::kMaxTextLength);
        access.unownedHome = PeerText::plain(access.unownedHome, PeerText::kMaxPath);
    }
}

} // namespace zuvo
