#pragma once

#include "Transfer/Wire/UserAccount.h"

#include <QString>

#include <optional>

namespace zuvo {

// An account as a list of the account step shows it: the account, whether it is the chosen one,
// whether it may be chosen here (not when the other computer chooses that side, nor when it
// stands alone), whether its list marks the logged-in user, and, on the chosen receiving
// account, why nothing could be received into it (the program on the destination cannot write
// into its home).
struct AccountChoice {
    UserAccount account;
    bool isSelected = false;
    bool isChoosable = false;
    bool marksCurrentUser = false;
    std::optional<QString> refusal;

    bool operator==(const AccountChoice&) const = default;
};

} // namespace zuvo
