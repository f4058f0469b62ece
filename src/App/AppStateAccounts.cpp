/*
 * Handles the account stage of AppState. It scans the local accounts and records the source and
 * destination choices in the user mapper, forming a mapping as soon as both sides are known. It
 * checks the chosen destination home for device management on a background pool and tells whether
 * that home already holds documents. Confirming stores the mapping, loads the categories and moves
 * to the next step.
 */
#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "Platform/BackgroundWork.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Destination/ExistingFiles.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

// The QPointer tells whether this object was destroyed while the scan was awaited; in that case
// the result is false and the mapper is not touched again.
QCoro::Task<bool> AppState::scanAccountsAndChooseObvious()
{
    QPointer<AppState> self(this);
    co_await userMapper().scanLocalAccounts();
    if (!self)
        co_return false;
    co_return userMapper().autoSelectIfObvious();
}

// Returns whether a mapping was made. Choosing a source with no destination chosen yet only
// records the choice.
bool AppState::chooseSourceAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = userMapper();
    mapper.setSelectedSourceAccount(account);
    const std::optional<UserAccount> destination = mapper.selectedDestinationAccount();
    if (!destination)
        return false;
    mapper.createMapping(account, *destination);
    return true;
}

// Unlike the source choice, a missing source falls back to the first scanned source account. It
// returns false only when there are no source accounts at all.
bool AppState::chooseDestinationAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = userMapper();
    mapper.setSelectedDestinationAccount(account);
    std::optional<UserAccount> source = mapper.selectedSourceAccount();
    if (!source && !mapper.sourceAccounts().isEmpty())
        source = mapper.sourceAccounts().first();
    if (!source)
        return false;
    mapper.createMapping(*source, account);
    return true;
}

// Each call takes a new number. For example, choosing A starts check 1, and choosing B starts
// check 2. When check 1 finishes, m_safetyCheck is 2, so check 1 yields nullopt and only check 2's
// answer is returned.
QCoro::Task<std::optional<MDMSafetyResult>> AppState::checkDestinationSafety()
{
    const std::optional<UserAccount>& destination = userMapper().selectedDestinationAccount();
    if (!destination)
        co_return std::nullopt;
    QPointer<AppState> self(this);
    const quint64 check = ++m_safetyCheck;
    // The platform's tools are waited for, so the check never runs on the main thread.
    MDMSafetyResult result =
        co_await QtConcurrent::run(BackgroundWork::pool(), m_services.destinationSafetyCheck, destination->homeFolder);
    // A check of an earlier choice must not replace the answer for the current one.
    if (!self || check != m_safetyCheck)
        co_return std::nullopt;
    co_return result;
}

bool AppState::selectionHasNetworkHome() const
{
    const UserAccountMapper& mapper = userMapper();
    const std::optional<UserAccount>& source = mapper.selectedSourceAccount();
    const std::optional<UserAccount>& destination = mapper.selectedDestinationAccount();
    return (source && source->isNetworkHome) || (destination && destination->isNetworkHome);
}

// A mapping that involves a network home on either side cannot be confirmed, even when it is
// complete.
bool AppState::canConfirmUserMapping() const
{
    return userMapper().mapping().has_value() && !selectionHasNetworkHome();
}

bool AppState::destinationHasExistingFiles() const
{
    const std::optional<UserAccount>& destination = userMapper().selectedDestinationAccount();
    if (!destination)
        return false;
    // The account's documents folder where its user-dirs.dirs puts it; none when it names none.
    const std::optional<QString> documents = HomePlaces::userDirectoryPlaces(destination->homeFolder).first().folder;
    if (!documents)
        return false;
    // The rule fixes the destination home that a leading tilde in the documents path expands
    // against, and the existence check uses the same rule.
    const ReceivedPathRule rule(destination->homeFolder);
    return ExistingFiles::folderHoldsAny(PathText::expandTilde(*documents, rule.homeFolder()), rule);
}

void AppState::confirmUserMapping()
{
    // The mapping is stored before the categories load, so the loading and the size calculation
    // see the confirmed pair.
    setConfirmedUserMapping(userMapper().mapping());
    DataCategoryManager& categories = categoryManager();
    categories.loadCategories(profileManager());
    // A demonstration replaces the real size measurement with its own step; both paths then
    // advance the step.
    if (m_demoMode)
        demoConfirmUserMapping();
    else
        categories.calculateSizes();
    goToNext();
}

} // namespace zuvo
