#include "App/AccountsController.h"

#include "App/AccountListing.h"
#include "App/HomeSurvey.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Destination/ExistingFiles.h"

#include <QPointer>


namespace zuvo {

AccountsController::AccountsController(Session& session, QObject* parent)
    : StepController(session, parent)
{
    connect(&m_session, &Session::steppingBack, this, [this](MigrationStep from, MigrationStep to) {
        if (from == MigrationStep::manifest && to == MigrationStep::userMapping)
            setConfirmedUserMapping(std::nullopt);
    });
    connect(&m_session, &Session::migrationReset, this, &AccountsController::reset);
    const UserAccountMapper& mapper = m_session.userMapper();
    for (auto signal : {&UserAccountMapper::sourceAccountsChanged, &UserAccountMapper::destinationAccountsChanged,
                        &UserAccountMapper::selectedSourceAccountChanged,
                        &UserAccountMapper::selectedDestinationAccountChanged, &UserAccountMapper::mappingChanged,
                        &UserAccountMapper::isScanningChanged})
        connect(&mapper, signal, this, &AccountsController::accountsChanged);
}

const QList<UserAccount>& AccountsController::sourceAccounts() const
{
    return m_session.userMapper().sourceAccounts();
}

const QList<UserAccount>& AccountsController::destinationAccounts() const
{
    return m_session.userMapper().destinationAccounts();
}

const std::optional<UserAccount>& AccountsController::selectedSourceAccount() const
{
    return m_session.userMapper().selectedSourceAccount();
}

const std::optional<UserAccount>& AccountsController::selectedDestinationAccount() const
{
    return m_session.userMapper().selectedDestinationAccount();
}

const std::optional<UserMapping>& AccountsController::proposedMapping() const
{
    return m_session.userMapper().mapping();
}

bool AccountsController::isListingAccounts() const
{
    return m_session.userMapper().isScanning();
}

void AccountsController::setConfirmedUserMapping(const std::optional<UserMapping>& mapping)
{
    m_confirmedUserMapping = mapping;
    Q_EMIT confirmedUserMappingChanged();
}

void AccountsController::reset()
{
    setConfirmedUserMapping(std::nullopt);
}

QCoro::Task<bool> AccountsController::listAccounts()
{
    co_return co_await m_session.accountListing().list();
}

bool AccountsController::chooseSourceAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = m_session.userMapper();
    mapper.setSelectedSourceAccount(account);
    const std::optional<UserAccount> destination = mapper.selectedDestinationAccount();
    if (!destination)
        return false;
    mapper.createMapping(account, *destination);
    return true;
}

bool AccountsController::chooseDestinationAccount(const UserAccount& account)
{
    UserAccountMapper& mapper = m_session.userMapper();
    mapper.setSelectedDestinationAccount(account);
    std::optional<UserAccount> source = mapper.selectedSourceAccount();
    if (!source && !mapper.sourceAccounts().isEmpty())
        source = mapper.sourceAccounts().first();
    if (!source)
        return false;
    mapper.createMapping(*source, account);
    return true;
}

QCoro::Task<std::optional<MDMSafetyResult>> AccountsController::checkDestinationSafety()
{
    const std::optional<UserAccount>& destination = m_session.userMapper().selectedDestinationAccount();
    if (!destination)
        co_return std::nullopt;
    QPointer<AccountsController> self(this);
    const quint64 check = ++m_safetyCheck;
    QCoro::Task<MDMSafetyResult> checking = m_session.accountListing().checkSafety(destination->homeFolder);
    MDMSafetyResult result = co_await std::move(checking);
    // A check of an earlier choice must not replace the answer for the current one.
    if (!self || check != m_safetyCheck)
        co_return std::nullopt;
    co_return result;
}

bool AccountsController::selectionHasNetworkHome() const
{
    const UserAccountMapper& mapper = m_session.userMapper();
    const std::optional<UserAccount>& source = mapper.selectedSourceAccount();
    const std::optional<UserAccount>& destination = mapper.selectedDestinationAccount();
    return (source && source->isNetworkHome) || (destination && destination->isNetworkHome);
}

bool AccountsController::canConfirmUserMapping() const
{
    return m_session.userMapper().mapping().has_value() && !selectionHasNetworkHome();
}

bool AccountsController::destinationHasExistingFiles() const
{
    const std::optional<UserAccount>& destination = m_session.userMapper().selectedDestinationAccount();
    if (!destination)
        return false;
    // The account's documents folder where its user-dirs.dirs puts it; none when it names none.
    const std::optional<QString> documents = HomePlaces::userDirectoryPlaces(destination->homeFolder).first().folder;
    if (!documents)
        return false;
    const ReceivedPathRule rule(destination->homeFolder);
    return ExistingFiles::folderHoldsAny(PathText::expandTilde(*documents, rule.homeFolder()), rule);
}

ConflictPolicy AccountsController::conflictPolicyInForce() const
{
    return m_session.conflictPolicyInForce();
}

void AccountsController::confirmUserMapping()
{
    setConfirmedUserMapping(m_session.userMapper().mapping());
    DataCategoryManager& categories = m_session.categoryManager();
    categories.loadCategories(m_session.profileManager());
    m_session.homeSurvey().measureCategories();
    m_session.goToNext();
}

void AccountsController::adoptMapping(const UserMapping& mapping)
{
    setConfirmedUserMapping(mapping);
    m_session.userMapper().setMapping(mapping);
}

} // namespace zuvo
