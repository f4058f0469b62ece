#pragma once

#include "Transfer/Files/MDMSafetyResult.h"

#include <QCoroTask>
#include <QString>

namespace zuvo {

// The accounts the data comes from and goes into, as the accounts stage lists them into the
// account mapper, and the device-management check of a receiving home. This machine's in a
// migration; made-up accounts on a managed, encrypted machine in a demonstration.
class AccountListing {
public:
    virtual ~AccountListing() = default;

    // Lists the accounts and, when the choice is obvious and nothing is mapped yet, chooses and
    // maps them. True when it made a mapping.
    virtual QCoro::Task<bool> list() = 0;
    // The check of the machine for the home at `homeFolder`.
    virtual QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) = 0;
};

} // namespace zuvo
