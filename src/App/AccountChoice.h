#pragma once

#include "Transfer/Wire/UserAccount.h"

namespace zuvo {

// An account as a list of the account step shows it: the account, whether it is the chosen one,
// whether it may be chosen here (not when the other computer chooses that side, nor when it
// stands alone), and whether its list marks the logged-in user.
struct AccountChoice {
    UserAccount account;
    bool isSelected = false;
    bool isChoosable = false;
    bool marksCurrentUser = false;

    bool operator==(const AccountChoice&) const = default;
};

} // namespace zuvo
