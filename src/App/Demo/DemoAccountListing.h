#pragma once

#include "App/AccountListing.h"

#include <QList>

namespace zuvo {

class UserAccountMapper;

// The demonstration's accounts: one to send from, two to receive into, the first of each mapped
// onto the other at once, on a managed machine with disk encryption whose homes this program
// writes into and which hold nothing yet.
class DemoAccountListing : public AccountListing {
public:
    // The account that moves, which runs the demonstration, and its home.
    static constexpr const char* kSourceUsername = "mchen";
    static QString sourceHome();
    // What the made-up new computer's device-management check finds.
    static MDMSafetyResult safety();
    // The accounts to send from, and those to receive into.
    static QList<UserAccount> sourceAccounts();
    static QList<UserAccount> destinationAccounts();

    explicit DemoAccountListing(UserAccountMapper& mapper);

    QCoro::Task<bool> list() override;
    QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) override;
    QCoro::Task<HomeAccess> judgeReceivingHome(UserAccount account) override;
    std::optional<bool> holdsFiles(const UserAccount& account) const override;

private:
    UserAccountMapper& m_mapper;
};

} // namespace zuvo
