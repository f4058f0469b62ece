#include "Transfer/Destination/PreFlightAnswer.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/Json.h"
#include "Platform/PathText.h"
#include "Transfer/Destination/ExistingFiles.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include <cerrno>

#include <sys/stat.h>

namespace zuvo {

PreFlightAnswer::Exchange PreFlightAnswer::answer(const QByteArray& request, const ReceivedPathRule& rule,
                                                  const QDateTime& now, const std::optional<VolumeCapacity>& capacity,
                                                  bool awaitingUser, std::optional<MachineAccounts> accounts,
                                                  std::optional<HomeAccess> homeAccess, std::optional<bool> enrolled)
{
    auto question = json::decode<PreFlightConflictRequest>(request);
    Existing found = existing(question.pathsToCheck, rule, now);
    PreFlightConflictResponse response;
    response.requestID = question.requestID;
    response.conflicts = std::move(found.conflicts);
    if (found.unchecked > 0)
        response.uncheckedPaths = found.unchecked;
    response.homeAccess = std::move(homeAccess);
    if (capacity) {
        response.freeBytes = capacity->freeBytes;
        response.totalBytes = capacity->totalBytes;
    }
    if (awaitingUser)
        response.awaitingUser = true;
    if (accounts) {
        if (const UserAccount* chosen = accounts->chosenAccount()) {
            accounts->chosenHasFiles = documentsHoldFiles(chosen->homeFolder, chosen->userFolders);
            if (!accounts->chosenHasFiles)
                accounts->chosenFilesUnchecked = true;
        }
        response.accounts = std::move(accounts);
    }
    response.deviceManagementEnrolled = enrolled;
    return {json::encode(response, json::Format::Compact), std::move(question.accounts)};
}

std::optional<bool> PreFlightAnswer::documentsHoldFiles(const QString& homeFolder,
                                                        const std::map<QString, QString>& userFolders)
{
    // None when the desktop keeps no documents folder.
    const auto documents = userFolders.find(QStringLiteral("documents"));
    if (documents == userFolders.end())
        return false;
    const ReceivedPathRule rule(homeFolder);
    return ExistingFiles::folderHoldsAny(PathText::expandTilde(documents->second, rule.homeFolder()), rule);
}

PreFlightAnswer::Existing PreFlightAnswer::existing(const QStringList& paths, const ReceivedPathRule& rule,
                                                   const QDateTime& now)
{
    Existing found;
    // Root tells nothing of what a link the account planted leads to.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(rule.homeFolder());
    for (const QString& path : paths) {
        const std::optional<QString> resolved = ExistingFiles::accountPath(path, rule);
        if (!resolved)
            continue;
        struct stat info {};
        if (ConfinedFolder::statusOf(keptHome, *resolved, info) != 0) {
            // A file that cannot be looked at may or may not be there: no conflict is made up.
            if (errno != ENOENT && errno != ENOTDIR)
                ++found.unchecked;
            continue;
        }
        const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        found.conflicts.append(
            {path, 0, qint64(info.st_size), now, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), std::nullopt});
    }
    return found;
}

} // namespace zuvo
