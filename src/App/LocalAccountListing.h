#pragma once

#include "App/AccountListing.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"

#include <functional>

namespace zuvo {

class HelperInstaller;
class UserAccountMapper;

// This machine's own accounts, scanned off the main thread, and its device-management check,
// run off the main thread since it waits for the platform's tools. Whether a home can be written
// into is judged for `running`, with the privileged helper where its own rights do not reach.
class LocalAccountListing : public AccountListing {
public:
    using SafetyCheck = std::function<MDMSafetyResult(const QString& homeFolder)>;

    LocalAccountListing(UserAccountMapper& mapper, SafetyCheck check, ReceivingHomeAccess::RunningAccount running,
                        HelperInstaller& helper);

    QCoro::Task<bool> list() override;
    QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) override;
    QCoro::Task<HomeAccess> judgeReceivingHome(UserAccount account) override;
    std::optional<bool> holdsFiles(const UserAccount& account) const override;

private:
    UserAccountMapper& m_mapper;
    SafetyCheck m_check;
    ReceivingHomeAccess::RunningAccount m_running;
    HelperInstaller& m_helper;
};

} // namespace zuvo
