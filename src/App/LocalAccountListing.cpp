#include "App/LocalAccountListing.h"

#include "Platform/BackgroundWork.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

LocalAccountListing::LocalAccountListing(UserAccountMapper& mapper, SafetyCheck check)
    : m_mapper(mapper)
    , m_check(std::move(check))
{
}

QCoro::Task<bool> LocalAccountListing::list()
{
    const QPointer<UserAccountMapper> mapper(&m_mapper);
    co_await mapper->scanLocalAccounts();
    if (!mapper)
        co_return false;
    co_return mapper->autoSelectIfObvious();
}

QCoro::Task<MDMSafetyResult> LocalAccountListing::checkSafety(QString homeFolder)
{
    co_return co_await QtConcurrent::run(BackgroundWork::pool(), m_check, std::move(homeFolder));
}

} // namespace zuvo
