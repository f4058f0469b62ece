#pragma once

#include "App/AccountListing.h"

#include <functional>

namespace zuvo {

class UserAccountMapper;

// This machine's own accounts, scanned off the main thread, and its device-management check,
// run off the main thread since it waits for the platform's tools.
class LocalAccountListing : public AccountListing {
public:
    using SafetyCheck = std::function<MDMSafetyResult(const QString& homeFolder)>;

    LocalAccountListing(UserAccountMapper& mapper, SafetyCheck check);

    QCoro::Task<bool> list() override;
    QCoro::Task<MDMSafetyResult> checkSafety(QString homeFolder) override;

private:
    UserAccountMapper& m_mapper;
    SafetyCheck m_check;
};

} // namespace zuvo
