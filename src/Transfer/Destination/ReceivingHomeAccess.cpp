/*
 * Decides whether this program may write into the home of the account receiving a transfer.
 * judge() answers at once when the account is the running one or the home is the running account's
 * own; as root it asks the ownership check on the thread pool; otherwise the answer rests on
 * whether the helper can be had. ownsHome() is the default ownership check: it compares the
 * folder's owner with the account's user id. ofProcess() fills RunningAccount from this process,
 * with root meaning an effective user id of zero.
 */
#include "Transfer/Destination/ReceivingHomeAccess.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/AppPaths.h"
#include "Platform/HostIdentity.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"

#include <QFile>

#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

ReceivingHomeAccess::RunningAccount ReceivingHomeAccess::RunningAccount::ofProcess()
{
    return {HostIdentity::loginName(), AppPaths::homeFolder(), ::geteuid() == 0, &ReceivingHomeAccess::ownsHome,
            AppPaths::ownHomeFolder()};
}

QCoro::Task<HomeAccess> ReceivingHomeAccess::judge(RunningAccount running, QString account, QString homeFolder,
                                                   HelperInstaller& helper)
{
    // The verdict starts writable and names both accounts; only the root and helper branches can
    // lower it.
    HomeAccess access{account, running.loginName, true};
    // An empty ownHomeFolder falls back to the served homeFolder.
    const QString& own = running.ownHomeFolder.isEmpty() ? running.homeFolder : running.ownHomeFolder;
    // Either test alone is enough; both paths go through the same normalisation before they are
    // compared.
    const bool ownHome =
        account == running.loginName || PathPrefix::normalised(homeFolder) == PathPrefix::normalised(own);
    if (ownHome)
        co_return access;
    // Root gives another account what it writes there: the home must be that account's.
    if (running.isRoot) {
        // The account database may be a network service.
        QCoro::Task<bool> looking = onThreadPool(
            [account, homeFolder, owns = running.ownsHome] { return owns(account, homeFolder); });
        access.writable = co_await std::move(looking);
        // The refused home is recorded so the verdict can say which folder the account does not
        // own.
        if (!access.writable)
            access.unownedHome = homeFolder;
        co_return access;
    }
    // Another account's home: only the helper writes there for this program.
    access.writable = bool(co_await helper.getHelperIfAvailable());
    // Writable exactly when the helper lookup yields something.
    co_return access;
}

bool ReceivingHomeAccess::ownsHome(const QString& account, const QString& homeFolder)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The looked-up entry's strings must fit in 16384 bytes; a larger entry makes the lookup fail,
    // and the answer is false.
    std::vector<char> buffer(16384);
    if (::getpwnam_r(QFile::encodeName(account).constData(), &entry, buffer.data(), buffer.size(), &found) != 0
        || !found)
        return false;
    struct stat status {};
    // stat follows links, so the folder the path leads to must be a directory whose owner id
    // equals the account's.
    return ::stat(QFile::encodeName(homeFolder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == found->pw_uid;
}

} // namespace zuvo
