/*
 * Builds the destination's reply to the source's pre-flight question. answer decodes the request,
 * sorts the asked paths into conflicts and unchecked paths, and fills in space, accounts, home
 * access, enrolment and free names beside files. It returns an Exchange that still holds the
 * unchecked paths. A caller may pass helper results to learn, which places newly found files among
 * the conflicts in the order asked, before encoded serialises the response.
 */
#include "Transfer/Destination/PreFlightAnswer.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/Json.h"
#include "Platform/PathText.h"
#include "Transfer/Destination/ExistingFiles.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"

#include <QSet>

#include <cerrno>

#include <sys/stat.h>

namespace zuvo {

PreFlightAnswer::Exchange PreFlightAnswer::answer(const QByteArray& request, const ReceivedPathRule& rule,
                                                  const QDateTime& now, const std::optional<VolumeCapacity>& capacity,
                                                  bool awaitingUser, std::optional<MachineAccounts> accounts,
                                                  std::optional<HomeAccess> homeAccess, std::optional<bool> enrolled)
{
    // A request that does not decode throws here, before anything is examined.
    auto question = json::decode<PreFlightConflictRequest>(request);
    Existing found = existing(question.pathsToCheck, rule, now);
    PreFlightConflictResponse response;
    response.requestID = question.requestID;
    response.conflicts = std::move(found.conflicts);
    if (!found.unchecked.empty())
        response.uncheckedPaths = qint64(found.unchecked.size());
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
            // Only an unreadable documents folder, which gives no value, marks the check as
            // undone. A definite false does not.
            if (!accounts->chosenHasFiles)
                accounts->chosenFilesUnchecked = true;
        }
        response.accounts = std::move(accounts);
    }
    response.deviceManagementEnrolled = enrolled;
    if (question.besideNames)
        response.placedBeside = placedBeside(*question.besideNames, rule);
    return {std::move(response), std::move(question.accounts), question.conflictPolicy, std::move(found.unchecked),
            std::move(found.positions)};
}

void PreFlightAnswer::Exchange::learn(const QList<HelperFileStatus>& told, const QDateTime& now)
{
    // The answers must match the unchecked paths one for one. Otherwise the exchange is left as it
    // was.
    if (size_t(told.size()) != unchecked.size())
        return;
    QList<ConflictSummary> conflicts;
    std::vector<qsizetype> positions;
    std::vector<Unchecked> still;
    qsizetype next = 0;
    for (size_t i = 0; i < unchecked.size(); ++i) {
        const HelperFileStatus& status = told.at(qsizetype(i));
        // No told existence means the path stays unchecked. A told false means it is absent and is
        // dropped. A told true makes a conflict.
        if (!status.exists) {
            still.push_back(unchecked[i]);
            continue;
        }
        if (!*status.exists)
            continue;
        // In the order asked, among those found before.
        const qsizetype position = unchecked[i].position;
        // Merges by asked position. Example: conflicts at 1 and 5 and a newly found path at 3 give
        // conflicts ordered 1, 3, 5.
        for (; next < answer.conflicts.size() && conflictPositions[size_t(next)] < position; ++next) {
            conflicts.append(answer.conflicts.at(next));
            positions.push_back(conflictPositions[size_t(next)]);
        }
        // Size and time fall back to 0 and an invalid date when the helper did not tell them.
        conflicts.append({unchecked[i].path, 0, qint64(status.size.value_or(0)), now,
                          status.modified.value_or(QDateTime()), std::nullopt});
        positions.push_back(position);
    }
    for (; next < answer.conflicts.size(); ++next) {
        conflicts.append(answer.conflicts.at(next));
        positions.push_back(conflictPositions[size_t(next)]);
    }
    answer.conflicts = std::move(conflicts);
    conflictPositions = std::move(positions);
    unchecked = std::move(still);
    // The count is cleared once no path stays unchecked.
    answer.uncheckedPaths = unchecked.empty() ? std::nullopt : std::optional(qint64(unchecked.size()));
}

QByteArray PreFlightAnswer::Exchange::encoded() const
{
    return json::encode(answer, json::Format::Compact);
}

std::optional<bool> PreFlightAnswer::documentsHoldFiles(const QString& homeFolder,
                                                        const std::map<QString, QString>& userFolders)
{
    // None when the desktop keeps no documents folder.
    const auto documents = userFolders.find(QStringLiteral("documents"));
    if (documents == userFolders.end())
        return false;
    const ReceivedPathRule rule(homeFolder);
    // A "~" at the start of the folder's path is expanded against the rule's home before the
    // folder is searched.
    return ExistingFiles::folderHoldsAny(PathText::expandTilde(documents->second, rule.homeFolder()), rule);
}

QStringList PreFlightAnswer::placedBeside(const QList<QStringList>& besideNames, const ReceivedPathRule& rule)
{
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(rule.homeFolder());
    QStringList chosen;
    // Names given to the files before, case-folded: two files never land at one.
    QSet<QString> given;
    for (const QStringList& names : besideNames) {
        QString placedAs;
        for (const QString& name : names) {
            const std::optional<QString> resolved = ExistingFiles::accountPath(name, rule);
            // Example: the lists ["a (1).txt", "a (2).txt"] and ["A (1).txt", "a (3).txt"] with a
            // (1).txt free give a (1).txt to the first list. The second list then skips A (1).txt
            // as the same case-folded name and tries a (3).txt.
            if (!resolved || given.contains(name.toCaseFolded()))
                continue;
            struct stat info {};
            // Nothing there; what cannot be looked at is tried as placing would try it.
            if (ConfinedFolder::statusOf(keptHome, *resolved, info) != 0) {
                placedAs = name;
                break;
            }
        }
        // A list with no free name still adds an empty entry, so the result keeps one entry per
        // list.
        if (!placedAs.isEmpty())
            given.insert(placedAs.toCaseFolded());
        chosen.append(placedAs);
    }
    return chosen;
}

PreFlightAnswer::Existing PreFlightAnswer::existing(const QStringList& paths, const ReceivedPathRule& rule,
                                                   const QDateTime& now)
{
    Existing found;
    // Root tells nothing of what a link the account planted leads to.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(rule.homeFolder());
    // The position counts every asked path, refused ones included, so positions index the original
    // list.
    for (qsizetype position = 0; position < paths.size(); ++position) {
        const QString& path = paths.at(position);
        const std::optional<QString> resolved = ExistingFiles::accountPath(path, rule);
        if (!resolved)
            continue;
        struct stat info {};
        if (ConfinedFolder::statusOf(keptHome, *resolved, info) != 0) {
            // A file that cannot be looked at may or may not be there: no conflict is made up.
            if (errno != ENOENT && errno != ENOTDIR)
                found.unchecked.push_back({path, *resolved, position});
            continue;
        }
        // Example: 12 s and 345,678,901 ns give 12,345 ms.
        const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        found.conflicts.append(
            {path, 0, qint64(info.st_size), now, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), std::nullopt});
        found.positions.push_back(position);
    }
    return found;
}

} // namespace zuvo
