/*
 * Handles the account-choosing step: it scans this computer's accounts, records the chosen source
 * and destination accounts in the user mapper held by m_state, and builds a mapping once both
 * sides are known. The mapping that canConfirmUserMapping and confirmUserMapping read is whatever
 * the last choice left in that mapper. The destination safety check runs on the background pool
 * and is tagged with a counter, so only the newest check's result comes back. Confirming fixes the
 * mapping, loads data categories and advances the step.
 */
#include "App/SelectionController.h"

#include "App/AppState.h"
#include "App/DemoController.h"
#include "Platform/BackgroundWork.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Destination/ExistingFiles.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

QCoro::Task<bool> SelectionController::scanAccountsAndChooseObvious()
{
    // The QPointer notices if the controller is destroyed while the scan is awaited; m_state is a
    // member, so the coroutine must not touch it then and returns false.
    QPointer<SelectionController> self(this);
    co_await m_state.userMapper().scanLocalAccounts();
    if (!self)
        co_return false;
    // True only when the mapper chose an account by itself; what counts as obvious is the mapper's
    // own rule.
    co_return m_state.userMapper().autoSelectIfObvious();
}

bool SelectionController::chooseSourceAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = m_state.userMapper();
    mapper.setSelectedSourceAccount(account);
    const std::optional<UserAccount> destination = mapper.selectedDestinationAccount();
    // With no destination chosen yet, the source is only remembered; false tells the caller the
    // mapping still waits for the other side.
    if (!destination)
        return false;
    mapper.createMapping(account, *destination);
    return true;
}

bool SelectionController::chooseDestinationAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = m_state.userMapper();
    mapper.setSelectedDestinationAccount(account);
    std::optional<UserAccount> source = mapper.selectedSourceAccount();
    // Unlike the source choice, a missing source falls back to the first scanned source account.
    // With sources [a, b] and none chosen, choosing destination d maps a to d.
    if (!source && !mapper.sourceAccounts().isEmpty())
        source = mapper.sourceAccounts().first();
    if (!source)
        return false;
    mapper.createMapping(*source, account);
    return true;
}

QCoro::Task<std::optional<MDMSafetyResult>> SelectionController::checkDestinationSafety()
{
    const std::optional<UserAccount>& destination = m_state.userMapper().selectedDestinationAccount();
    if (!destination)
        co_return std::nullopt;
    QPointer<SelectionController> self(this);
    // Each call takes a new number. If call 1 is still waiting when call 2 starts, m_safetyCheck
    // becomes 2, and call 1 then sees 1 ≠ 2 and yields nothing.
    const quint64 check = ++m_safetyCheck;
    // The platform's tools are waited for, so the check never runs on the main thread.
    MDMSafetyResult result =
        co_await QtConcurrent::run(BackgroundWork::pool(), m_state.services().destinationSafetyCheck,
                                   destination->homeFolder);
    // A check of an earlier choice must not replace the answer for the current one.
    if (!self || check != m_safetyCheck)
        co_return std::nullopt;
    co_return result;
}

bool SelectionController::selectionHasNetworkHome() const
{
    const UserAccountMapper& mapper = m_state.userMapper();
    const std::optional<UserAccount>& source = mapper.selectedSourceAccount();
    const std::optional<UserAccount>& destination = mapper.selectedDestinationAccount();
    // A network home on either side is enough.
    return (source && source->isNetworkHome) || (destination && destination->isNetworkHome);
}

bool SelectionController::canConfirmUserMapping() const
{
    // Confirmation needs a mapping and no network home on either side.
    return m_state.userMapper().mapping().has_value() && !selectionHasNetworkHome();
}

bool SelectionController::destinationHasExistingFiles() const
{
    const std::optional<UserAccount>& destination = m_state.userMapper().selectedDestinationAccount();
    if (!destination)
        return false;
    // The account's documents folder where its user-dirs.dirs puts it; none when it names none.
    const std::optional<QString> documents = HomePlaces::userDirectoryPlaces(destination->homeFolder).first().folder;
    if (!documents)
        return false;
    const ReceivedPathRule rule(destination->homeFolder);
    // A tilde in the folder text is expanded against the destination account's home as the rule
    // holds it, not the running user's, so that account's own documents folder is examined.
    return ExistingFiles::folderHoldsAny(PathText::expandTilde(*documents, rule.homeFolder()), rule);
}

void SelectionController::loadDemonstrationAccounts()
{
    m_state.demo().demoLoadAccounts();
}

void SelectionController::confirmUserMapping()
{
    // The mapper's current mapping becomes the confirmed one before the categories load and the
    // step advances.
    setConfirmedUserMapping(m_state.userMapper().mapping());
    DataCategoryManager& categories = m_state.categoryManager();
    categories.loadCategories(m_state.profileManager());
    // A demonstration hands confirmation to the demo controller instead of measuring real category
    // sizes.
    if (m_state.demoMode())
        m_state.demo().demoConfirmUserMapping();
    else
        categories.calculateSizes();
    // For a destination, the session's goToNext goes from the account mapping straight to
    // progress.
    m_state.goToNext();
}

} // namespace zuvo
