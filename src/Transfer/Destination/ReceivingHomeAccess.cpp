#include "Transfer/Destination/ReceivingHomeAccess.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/AppPaths.h"
#include "Platform/HostIdentity.h"
#include "Platform/PathPrefix.h"

#include <unistd.h>

namespace zuvo {

ReceivingHomeAccess::RunningAccount ReceivingHomeAccess::RunningAccount::ofProcess()
{
    return {HostIdentity::loginName(), AppPaths::homeFolder(), ::geteuid() == 0};
}

QCoro::Task<HomeAccess> ReceivingHomeAccess::judge(RunningAccount running, QString account, QString homeFolder,
                                                   HelperInstaller& helper)
{
    HomeAccess access{account, running.loginName, true};
    const bool ownHome = account == running.loginName
        || PathPrefix::normalised(homeFolder) == PathPrefix::normalised(running.homeFolder);
    if (ownHome || running.isRoot)
        co_return access;
    // Another account's home: only the helper writes there for this program.
    access.writable = bool(co_await helper.getHelperIfAvailable());
    co_return access;
}

} // namespace zuvo
