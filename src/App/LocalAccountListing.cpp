/*
 * Serves the account listing from this machine's account mapper, safety check and receiving-home
 * judgement. Listing scans, then auto-selects an account only when the choice is obvious.
 */
#include "App/LocalAccountListing.h"

#include "Platform/BackgroundWork.h"
#include "Platform/HomePlaces.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/PreFlightAnswer.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

LocalAccountListing::LocalAccountListing(UserAccountMapper& mapper, SafetyCheck check,
                                         ReceivingHomeAccess::RunningAccount running, HelperInstaller& helper)
    : m_mapper(mapper)
    , m_check(std::move(check))
    , m_running(std::move(running))
    , m_helper(helper)
{
}

QCoro::Task<bool> LocalAccountListing::list()
{
    // The guard notices if the mapper is destroyed while the scan is suspended. In that case false
    // is returned instead of touching it.
    const QPointer<UserAccountMapper> mapper(&m_mapper);
    co_await mapper->scanLocalAccounts();
    if (!mapper)
        co_return false;
    co_return mapper->autoSelectIfObvious();
}

QCoro::Task<MDMSafetyResult> LocalAccountListing::checkSafety(QString homeFolder)
{
    // The check runs on the shared background pool with the moved home path. The coroutine resumes
    // with its result.
    co_return co_await QtConcurrent::run(BackgroundWork::pool(), m_check, std::move(homeFolder));
}

QCoro::Task<HomeAccess> LocalAccountListing::judgeReceivingHome(UserAccount account)
{
    // The judgement is for the running account, with the helper passed along for the target
    // account's name and home.
    QCoro::Task<HomeAccess> judging =
        ReceivingHomeAccess::judge(m_running, account.username, account.homeFolder, m_helper);
    co_return co_await std::move(judging);
}

std::optional<bool> LocalAccountListing::holdsFiles(const UserAccount& account) const
{
    return PreFlightAnswer::documentsHoldFiles(account.homeFolder, HomePlaces::userFoldersByKind(account.homeFolder));
}

} // namespace zuvo
