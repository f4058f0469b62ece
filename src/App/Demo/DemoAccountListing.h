#pragma once

#include "App/AccountListing.h"

namespace zuvo {

class UserAccountMapper;

// The demonstration's accounts: one to send from, two to receive into, the first of each mapped
// onto the other at once, on a managed machine with disk encryption.
class DemoAccountListing : public AccountListing {
public:
    explicit DemoAccountListing(UserAccountMapper& mapper);

    QCoro::Task<bool> list() override;
    QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) override;

private:
    UserAccountMapper& m_mapper;
};

} // namespace zuvo
