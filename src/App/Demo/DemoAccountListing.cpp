#include "App/Demo/DemoAccountListing.h"

#include "Platform/AppPaths.h"
#include "Transfer/Accounts/UserAccountMapper.h"

namespace zuvo {

QString DemoAccountListing::sourceHome()
{
    return AppPaths::usersRoot() + QString::fromLatin1(kSourceUsername);
}

MDMSafetyResult DemoAccountListing::safety()
{
    MDMSafetyResult result;
    result.isEnrollmentIntact = true;
    result.hasConfigProfiles = true;
    result.enrollmentProfileIdentifier = QStringLiteral("com.example.mdm.enrollment");
    result.isFileVaultEnabled = true;
    return result;
}

DemoAccountListing::DemoAccountListing(UserAccountMapper& mapper)
    : m_mapper(mapper)
{
}

QCoro::Task<bool> DemoAccountListing::list()
{
    const auto account = [](const QString& username, const QString& fullName, bool managed, bool current) {
        return UserAccount{username, fullName, AppPaths::usersRoot() + username, managed, false, current};
    };
    const QString fullName = QStringLiteral("Maya Chen");
    m_mapper.setSourceAccounts({account(QString::fromLatin1(kSourceUsername), fullName, false, true)});
    m_mapper.setDestinationAccounts({
        account(QStringLiteral("maya.chen"), fullName, true, true),
        account(QStringLiteral("admin"), QStringLiteral("IT Admin"), false, false),
    });
    m_mapper.setSelectedSourceAccount(m_mapper.sourceAccounts().first());
    m_mapper.createMapping(m_mapper.sourceAccounts().first(), m_mapper.destinationAccounts().first());
    co_return true;
}

QCoro::Task<MDMSafetyResult> DemoAccountListing::checkSafety(QString)
{
    co_return safety();
}

} // namespace zuvo
