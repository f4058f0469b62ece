#pragma once

#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/UserAccount.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zuvo {

// The accounts the data comes from and goes into, as the accounts stage lists them into the
// account mapper, and what this machine knows of a receiving account's home: the device-management
// check, whether this program can write there and whether it holds files already. This
// machine's in a migration; made-up accounts on a managed, encrypted machine in a demonstration.
class AccountListing {
public:
    virtual ~AccountListing() = default;

    // Lists the accounts and, when the choice is obvious and nothing is mapped yet, chooses and
    // maps them. True when it made a mapping.
    virtual QCoro::Task<bool> list() = 0;
    // The check of the machine for the home at `homeFolder`.
    virtual QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) = 0;
    // Whether this program can write into the home of `account` to receive into it.
    virtual QCoro::Task<HomeAccess> judgeReceivingHome(UserAccount account) = 0;
    // Whether the documents folder of `account` holds files of the account's own; nothing when
    // it cannot be read.
    virtual std::optional<bool> holdsFiles(const UserAccount& account) const = 0;
};

} // namespace zuvo
