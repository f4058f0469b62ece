#pragma once

#include "App/AccountListing.h"

namespace zuvo {

class UserAccountMapper;

// The demonstration's accounts: one to send from, two to receive into, the first of each mapped
// onto the other at once, on a managed machine with disk encryption.
class DemoAccountListing : public AccountListing {
public:
    // The account that moves, which runs the demonstration, and its home.
    static constexpr const char* kSourceUsername = "mchen";
    static QString sourceHome();
    // What the made-up new computer's device-management check finds.
    static MDMSafetyResult safety();

    explicit DemoAccountListing(UserAccountMapper& mapper);

    QCoro::Task<bool> list() override;
    QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) override;

private:
    UserAccountMapper& m_mapper;
};

} // namespace zuvo
