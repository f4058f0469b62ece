#include "App/AccountsController.h"

#include "App/AccountListing.h"
#include "App/AppStateLog.h"
#include "App/HomeSurvey.h"
#include "App/PeerLink.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"

#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace zuvo {

AccountsController::AccountsController(Session& session, QObject* parent)
    : StepController(session, parent)
{
    connect(&m_session, &Session::steppingBack, this, [this](MigrationStep from, MigrationStep to) {
        if (from == MigrationStep::manifest && to == MigrationStep::userMapping)
            setConfirmedUserMapping(std::nullopt);
    });
    connect(&m_session, &Session::migrationReset, this, &AccountsController::reset);
    // The models first, so that whoever hears of a change reads them changed.
    connect(this, &AccountsController::accountsChanged, this, &AccountsController::refreshAccountModels);
    const UserAccountMapper& mapper = m_session.userMapper();
    for (auto signal : {&UserAccountMapper::sourceAccountsChanged, &UserAccountMapper::destinationAccountsChanged,
                        &UserAccountMapper::selectedSourceAccountChanged,
                        &UserAccountMapper::selectedDestinationAccountChanged, &UserAccountMapper::mappingChanged,
                        &UserAccountMapper::isScanningChanged, &UserAccountMapper::peerAccountsChanged})
        connect(&mapper, signal, this, &AccountsController::accountsChanged);
    connect(&mapper, &UserAccountMapper::mappingChanged, this, &AccountsController::followConfirmedMapping);
    // The destination judges at once whether it can write into the home of the account chosen.
    connect(&mapper, &UserAccountMapper::selectedDestinationAccountChanged, this, [this] {
        if (m_session.deviceRole() == DeviceRole::destination)
            judgeReceivingHome(this);
    });
    connect(&m_session, &Session::peerHomeAccessChanged, this, &AccountsController::accountsChanged);
    // Whether the destination still waits for the source's accounts.
    for (auto signal :
         {&Session::peerTellsNoAccountsChanged, &Session::currentStepChanged, &Session::deviceRoleChanged})
        connect(&m_session, signal, this, &AccountsController::accountsChanged);
    // A source's change of the policy reaches the destination at once, which tells its user.
    connect(&m_session, &Session::conflictPolicyChanged, this, [this] {
        if (m_peerTellsAccounts.has_value() && tellsPeerAccounts())
            tellPeerAccounts(this);
        Q_EMIT conflictPolicyInForceChanged();
    });
    // The source's choice reaches the destination as it is made, and is the home it reads.
    connect(&mapper, &UserAccountMapper::selectedSourceAccountChanged, this, [this] {
        followMovedHome();
        if (m_session.deviceRole() == DeviceRole::source && m_peerTellsAccounts.has_value() && tellsPeerAccounts())
            tellPeerAccounts(this);
    });
    refreshAccountModels();
}

void AccountsController::refreshAccountModels()
{
    const auto choice = [](const UserAccount& account, const std::optional<UserAccount>& selected, bool choosable,
                           bool marksCurrentUser) {
        return AccountChoice{account, selected && selected->username == account.username, choosable,
                             marksCurrentUser};
    };
    const std::optional<UserAccount>& chosenSource = selectedSourceAccount();
    // The other computer's side lists nothing until it told its accounts.
    const bool awaiting = awaitsPeerAccounts();
    const std::optional<DeviceRole>& role = m_session.deviceRole();
    QList<AccountChoice> sources;
    if (!choosesSourceHere()) {
        // The account the other computer moves, as it chose it.
        if (chosenSource)
            sources.append(choice(*chosenSource, chosenSource, false, false));
    } else if (sourceAccounts().size() >= 2) {
        for (const UserAccount& account : sourceAccounts())
            sources.append(choice(account, chosenSource, true, false));
    } else {
        // One account, or one chosen earlier: shown as chosen, and clicking it changes nothing.
        std::optional<UserAccount> shown = chosenSource;
        if (!shown && !sourceAccounts().isEmpty())
            shown = sourceAccounts().first();
        if (shown)
            sources.append(choice(*shown, shown, false, false));
    }
    if (awaiting && role == DeviceRole::destination)
        sources.clear();
    m_sourceAccountModel.setRows(std::move(sources));

    QList<AccountChoice> destinations;
    for (const UserAccount& account : destinationAccounts()) {
        AccountChoice row = choice(account, selectedDestinationAccount(), choosesDestinationHere(), true);
        if (row.isSelected)
            row.refusal = receivingHomeRefusal();
        destinations.append(std::move(row));
    }
    if (awaiting && role == DeviceRole::source)
        destinations.clear();
    m_destinationAccountModel.setRows(std::move(destinations));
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

bool AccountsController::choosesSourceHere() const
{
    const UserAccountMapper& mapper = m_session.userMapper();
    return !mapper.peerAccounts() || !mapper.peerIsSource();
}

bool AccountsController::choosesDestinationHere() const
{
    const UserAccountMapper& mapper = m_session.userMapper();
    return !mapper.peerAccounts() || mapper.peerIsSource();
}

void AccountsController::setAwaitingPeerAccounts(bool awaiting)
{
    if (m_awaitingPeerAccounts == awaiting)
        return;
    m_awaitingPeerAccounts = awaiting;
    Q_EMIT accountsChanged();
}

void AccountsController::followConfirmedMapping()
{
    const std::optional<UserMapping>& mapping = m_session.userMapper().mapping();
    if (m_confirmedUserMapping && mapping && *mapping != *m_confirmedUserMapping)
        setConfirmedUserMapping(mapping);
}

void AccountsController::setConfirmedUserMapping(const std::optional<UserMapping>& mapping)
{
    m_confirmedUserMapping = mapping;
    Q_EMIT confirmedUserMappingChanged();
}

void AccountsController::reset()
{
    setConfirmedUserMapping(std::nullopt);
    m_receivingHome.reset();
    ++m_receivingHomeCheck;
    ++m_safetyCheck;
    m_followingPeerAccounts = false;
    m_peerTellsAccounts.reset();
    m_peerConfirmed = false;
    m_chosenToMove.reset();
    setAwaitingPeerAccounts(false);
    UserAccountMapper& mapper = m_session.userMapper();
    mapper.forgetPeerAccounts();
    // No account is chosen yet: choosing the one chosen last is a new choice, whose home the
    // listings read again.
    mapper.setMapping(std::nullopt);
    mapper.setSelectedSourceAccount(std::nullopt);
    mapper.setSelectedDestinationAccount(std::nullopt);
}

QCoro::Task<bool> AccountsController::listAccounts()
{
    // The pair is not the one both show until the destination answered.
    if (tellsPeerAccounts() && !m_peerTellsAccounts.has_value())
        setAwaitingPeerAccounts(true);
    QPointer<AccountsController> self(this);
    const bool mapped = co_await m_session.accountListing().list();
    if (!self)
        co_return mapped;
    startFollowingPeerAccounts();
    co_return mapped;
}

bool AccountsController::tellsPeerAccounts() const
{
    return m_session.deviceRole() == DeviceRole::source && m_session.peerLink().canAsk()
        && m_peerTellsAccounts != false && m_session.currentStep() < MigrationStep::progress;
}

void AccountsController::startFollowingPeerAccounts()
{
    if (m_followingPeerAccounts || m_peerConfirmed || !tellsPeerAccounts())
        return;
    m_followingPeerAccounts = true;
    followPeerAccounts(this, m_session.migration());
}

QCoro::Task<> AccountsController::followPeerAccounts(QPointer<AccountsController> self, quint64 migration)
{
    Clock& clock = self->m_session.clock();
    const auto current = [&] { return self && migration == self->m_session.migration(); };
    while (current() && self->tellsPeerAccounts() && !self->m_peerConfirmed) {
        QCoro::Task<> telling = tellPeerAccounts(self);
        co_await std::move(telling);
        if (!current() || !self->tellsPeerAccounts() || self->m_peerConfirmed)
            break;
        co_await clock.sleep(kPeerAccountsPoll);
    }
    if (current())
        self->m_followingPeerAccounts = false;
}

QCoro::Task<> AccountsController::tellPeerAccounts(QPointer<AccountsController> self)
{
    try {
        QCoro::Task<> entering = self->m_accountsQuestion.enter();
        co_await std::move(entering);
    } catch (const std::exception&) {
        // The stage is gone.
        co_return;
    }
    if (!self)
        co_return;
    const quint64 migration = self->m_session.migration();
    std::optional<PreFlightConflictResponse> answer;
    bool unanswered = false;
    bool ended = false;
    try {
        // An empty question: the answer's word about the accounts is what counts.
        QCoro::Task<PreFlightConflictResponse> asking = self->m_session.peerLink().ask(
            {}, self->m_session.userMapper().accountsToTell(true), kPeerAccountsTimeout, {});
        answer = co_await std::move(asking);
    } catch (const ConnectionError& error) {
        unanswered = error.kind() == ConnectionError::Kind::peerNotAnswering;
        ended = error.kind() == ConnectionError::Kind::peerEndedSession;
        if (ended)
            qCInfo(lcAppState, "The destination's user ended the session instead of telling its accounts");
        else if (unanswered)
            qCWarning(lcAppState, "The destination did not tell its accounts in time");
        else
            qCWarning(lcAppState, "The destination did not tell its accounts: %s",
                      Log::privateUtf8(error.description()).constData());
    } catch (const std::exception& error) {
        qCWarning(lcAppState, "The destination did not tell its accounts: %s",
                  Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    if (!self)
        co_return;
    self->m_accountsQuestion.leave();
    // A session the other computer ended tells nothing of its accounts: its departure is shown.
    if (migration == self->m_session.migration() && !ended)
        self->takePeerAnswer(answer, unanswered);
}

void AccountsController::takePeerAnswer(const std::optional<PreFlightConflictResponse>& answer, bool unanswered)
{
    UserAccountMapper& mapper = m_session.userMapper();
    if (answer && answer->hostname)
        m_session.setPeerHostname(*answer->hostname);
    if (answer)
        m_session.setDestinationPolicyHold({answer->conflictPolicyFixed, answer->conflictPolicyPromised});
    if (unanswered) {
        // The pair waits for its answer, which the next question may have: until it came, no
        // account here stands for the other computer's.
        return;
    }
    if (!answer) {
        // Nothing more is known: each side keeps what it has.
        m_peerTellsAccounts = false;
    } else if (!answer->accounts) {
        // A destination that does not tell its accounts: each side lists its own.
        qCInfo(lcAppState, "The destination does not tell its accounts");
        m_peerTellsAccounts = false;
    } else if (answer->accounts->listing.value_or(false)) {
        // The destination has not listed its accounts yet: its word comes with a later answer,
        // and the pair waits for it.
        m_peerTellsAccounts = true;
        return;
    } else {
        m_peerTellsAccounts = true;
        m_session.setPeerHomeAccess(answer->homeAccess);
        // Both figures or none: a free space without the whole says nothing sure.
        if (answer->freeBytes && answer->totalBytes)
            Q_EMIT destinationSpaceTold(VolumeCapacity{*answer->freeBytes, *answer->totalBytes});
        Q_EMIT destinationEnrolmentTold(answer->deviceManagementEnrolled);
        mapper.takePeerAccounts(*answer->accounts, false);
        // Once the user there has confirmed the account, it stays.
        if (!answer->awaitingUser.value_or(false))
            m_peerConfirmed = true;
    }
    setAwaitingPeerAccounts(false);
}

void AccountsController::followMovedHome()
{
    const std::optional<UserAccount>& source = m_session.userMapper().selectedSourceAccount();
    const bool movedFromHere = m_session.deviceRole() == DeviceRole::source && choosesSourceHere() && source
        && !source->unavailableReason;
    // The running user's own home is the one read unless another account is chosen to move.
    const bool another = movedFromHere && !source->isCurrentUser;
    m_session.setMovedAccount(another ? std::optional(Session::MovedAccount{source->username, source->homeFolder})
                                      : std::nullopt);
    if (!movedFromHere)
        return;
    const Session::MovedAccount chosen{source->username, PathPrefix::normalised(source->homeFolder)};
    const std::optional<Session::MovedAccount> before = std::exchange(m_chosenToMove, chosen);
    if (before && *before != chosen)
        Q_EMIT movedAccountReplaced();
}

bool AccountsController::chooseSourceAccount(const UserAccount& account)
{
    // A home this computer may not read whole cannot be moved from here.
    if (!choosesSourceHere() || account.unavailableReason)
        return false;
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
    // The destination's own choice holds.
    if (!choosesDestinationHere())
        return false;
    UserAccountMapper& mapper = m_session.userMapper();
    mapper.setSelectedDestinationAccount(account);
    std::optional<UserAccount> source = mapper.selectedSourceAccount();
    // The source's account is the one the source chose, when it told; else the first whose home
    // can be moved.
    if (!source && choosesSourceHere()) {
        for (const UserAccount& candidate : mapper.sourceAccounts()) {
            if (!candidate.unavailableReason) {
                source = candidate;
                break;
            }
        }
    }
    if (!source)
        return false;
    mapper.createMapping(*source, account);
    return true;
}

QCoro::Task<std::optional<MDMSafetyResult>> AccountsController::checkDestinationSafety()
{
    const std::optional<UserAccount>& destination = m_session.userMapper().selectedDestinationAccount();
    // The other computer's account is not this one's to check, nor is one of this computer's
    // while the other has yet to tell its own.
    if (!destination || !choosesDestinationHere()
        || (m_session.deviceRole() == DeviceRole::source && awaitsPeerAccounts()))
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

bool AccountsController::awaitsPeerAccounts() const
{
    if (m_session.deviceRole() == DeviceRole::source)
        return m_awaitingPeerAccounts;
    // The destination hears of the source's accounts in the source's first question, which it
    // asks once it has listed them; a source that tells none asks without them.
    return m_session.deviceRole() == DeviceRole::destination && !m_session.isDemonstration()
        && m_session.peerLink().canAsk() && m_session.currentStep() < MigrationStep::progress
        && !m_session.userMapper().peerAccounts() && !m_session.peerTellsNoAccounts();
}

bool AccountsController::awaitsSourceAccount() const
{
    if (m_session.deviceRole() != DeviceRole::destination)
        return false;
    return awaitsPeerAccounts() || (!choosesSourceHere() && !selectedSourceAccount());
}

bool AccountsController::canConfirmUserMapping() const
{
    // Nothing could be received: the destination's user chooses another account or first makes
    // this program able to write there.
    if (m_session.deviceRole() == DeviceRole::destination && receivingHomeRefusal())
        return false;
    return m_session.userMapper().mapping().has_value() && !selectionHasNetworkHome() && !awaitsPeerAccounts();
}

std::optional<QString> AccountsController::receivingHomeRefusal() const
{
    const std::optional<UserAccount>& destination = m_session.userMapper().selectedDestinationAccount();
    if (!destination)
        return std::nullopt;
    if (m_session.deviceRole() == DeviceRole::destination) {
        if (m_receivingHome && !m_receivingHome->writable && m_receivingHome->account == destination->username)
            return m_receivingHome->refusalHere();
        return std::nullopt;
    }
    return m_session.peerRefusalFor(destination->username);
}

QCoro::Task<> AccountsController::judgeReceivingHome(QPointer<AccountsController> self)
{
    const std::optional<UserAccount> destination = self->m_session.userMapper().selectedDestinationAccount();
    const quint64 check = ++self->m_receivingHomeCheck;
    if (!destination) {
        self->m_receivingHome.reset();
        Q_EMIT self->accountsChanged();
        co_return;
    }
    QCoro::Task<HomeAccess> judging = self->m_session.accountListing().judgeReceivingHome(*destination);
    HomeAccess access = co_await std::move(judging);
    // A newer choice's verdict is the one that counts.
    if (!self || check != self->m_receivingHomeCheck)
        co_return;
    self->m_receivingHome = std::move(access);
    Q_EMIT self->accountsChanged();
}

std::optional<bool> AccountsController::destinationHoldsFiles() const
{
    const UserAccountMapper& mapper = m_session.userMapper();
    const std::optional<UserAccount>& destination = mapper.selectedDestinationAccount();
    if (!destination)
        return false;
    if (!choosesDestinationHere()) {
        const MachineAccounts& told = *mapper.peerAccounts();
        if (told.chosen != destination->username)
            return false;
        if (told.chosenFilesUnchecked.value_or(false))
            return std::nullopt;
        return told.chosenHasFiles.value_or(false);
    }
    return m_session.accountListing().holdsFiles(*destination);
}

ConflictPolicy AccountsController::conflictPolicyInForce() const
{
    return m_session.conflictPolicyInForce();
}

void AccountsController::promiseConflictPolicy(std::optional<ConflictPolicy> policy)
{
    // The source's user chooses the policy; only the receiving side's user is promised one.
    m_session.setPromisedConflictPolicy(m_session.deviceRole() == DeviceRole::destination ? policy : std::nullopt);
}

void AccountsController::confirmUserMapping()
{
    setConfirmedUserMapping(m_session.userMapper().mapping());
    HomeSurvey& home = m_session.homeSurvey();
    home.loadCategories();
    home.measureCategories();
    m_session.goToNext();
}

void AccountsController::adoptMapping(const UserMapping& mapping)
{
    // The source's home as the source told it, when it has: the rewrites run from there.
    const UserMapping adopted = m_session.userMapper().withToldSource(mapping);
    setConfirmedUserMapping(adopted);
    m_session.userMapper().setMapping(adopted);
}

namespace {

// One folder however its path is written: through links, once it exists.
QString folderIdentity(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? PathPrefix::normalised(path) : canonical;
}

} // namespace

QCoro::Task<std::optional<UserAccount>> AccountsController::chooseOwnerOfRunningHome()
{
    QPointer<AccountsController> self(this);
    QCoro::Task<bool> listing = m_session.accountListing().list();
    co_await std::move(listing);
    if (!self)
        co_return std::nullopt;
    const QString home = folderIdentity(m_session.runningAccount().homeFolder);
    std::optional<UserAccount> owner;
    for (const UserAccount& account : sourceAccounts()) {
        if (folderIdentity(account.homeFolder) == home) {
            owner = account;
            break;
        }
    }
    // Unattended, the home moved is the one the application runs in: no other account stands for it.
    UserAccountMapper& mapper = m_session.userMapper();
    if (mapper.selectedSourceAccount() != owner) {
        mapper.setSelectedSourceAccount(owner);
        mapper.setMapping(std::nullopt);
    }
    co_return owner;
}

QCoro::Task<> AccountsController::tellAccountsOnce()
{
    if (!tellsPeerAccounts())
        co_return;
    // Told once: nothing here follows what the destination chooses.
    m_peerConfirmed = true;
    co_await tellPeerAccounts(this);
}

} // namespace zuvo
