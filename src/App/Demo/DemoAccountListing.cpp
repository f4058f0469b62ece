/*
 * Plays the part of account listing in a demonstration with fixed accounts and checks. list fills
 * the mapper with one source account and two destination accounts, selects the source account and
 * maps it onto the first destination account, and every other override answers at once with a
 * fixed result. Each account's home is the users root followed by its username.
 */
#include "App/Demo/DemoAccountListing.h"

#include "Platform/AppPaths.h"
#include "Transfer/Accounts/UserAccountMapper.h"

namespace zuvo {

namespace demoaccounts {
namespace {

const QString kFullName = QStringLiteral("Maya Chen");

UserAccount account(const QString& username, const QString& fullName, bool managed, bool current)
{
    // The home is the users root with the username appended directly, so that root must end in a
    // separator.
    return UserAccount{username, fullName, AppPaths::usersRoot() + username, managed, false, current};
}

} // namespace
} // namespace demoaccounts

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

QList<UserAccount> DemoAccountListing::sourceAccounts()
{
    return {demoaccounts::account(QString::fromLatin1(kSourceUsername), demoaccounts::kFullName, false, true)};
}

QList<UserAccount> DemoAccountListing::destinationAccounts()
{
    return {
        demoaccounts::account(QStringLiteral("maya.chen"), demoaccounts::kFullName, true, true),
        demoaccounts::account(QStringLiteral("admin"), QStringLiteral("IT Admin"), false, false),
    };
}

DemoAccountListing::DemoAccountListing(UserAccountMapper& mapper)
    : m_mapper(mapper)
{
}

QCoro::Task<bool> DemoAccountListing::list()
{
    m_mapper.setSourceAccounts(sourceAccounts());
    m_mapper.setDestinationAccounts(destinationAccounts());
    // Reads the accounts back from the mapper, which the two calls above have just filled, so
    // first() has an element.
    m_mapper.setSelectedSourceAccount(m_mapper.sourceAccounts().first());
    m_mapper.createMapping(m_mapper.sourceAccounts().first(), m_mapper.destinationAccounts().first());
    co_return true;
}

QCoro::Task<MDMSafetyResult> DemoAccountListing::checkSafety(QString)
{
    co_return safety();
}

QCoro::Task<HomeAccess> DemoAccountListing::judgeReceivingHome(UserAccount account)
{
    // Every receiving home is judged the same way, from the account's username alone.
    co_return HomeAccess{account.username, account.username, true};
}

std::optional<bool> DemoAccountListing::holdsFiles(const UserAccount&) const
{
    // A definite false rather than an empty optional: every demo home is reported as holding
    // nothing.
    return false;
}

} // namespace zuvo
