/*
 * Reads the request by its field list, then hands its told accounts to
 * MachineAccounts::keepIfSound.
 */
#include "Transfer/Wire/PreFlightConflictRequest.h"

namespace zuvo {

void fromJson(const Json& json, PreFlightConflictRequest& value)
{
    json::fromJson<PreFlightConflictRequest>(json, value);
    MachineAccounts::keepIfSound(value.accounts);
}

} // namespace zuvo
