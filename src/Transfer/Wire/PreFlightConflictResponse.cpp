#include "Transfer/Wire/PreFlightConflictResponse.h"

namespace zuvo {

void fromJson(const Json& json, PreFlightConflictResponse& value)
{
    json::fromJson<PreFlightConflictResponse>(json, value);
    MachineAccounts::keepIfSound(value.accounts);
}

} // namespace zuvo
