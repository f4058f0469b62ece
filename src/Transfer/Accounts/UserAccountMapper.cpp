/*
 * Holds the source and destination account lists, the account chosen on each side, and the mapping
 * built from those choices with its path rewrite rules. A background scan fills the lists from
 * this computer's accounts. Once takePeerAccounts has stored the peer's accounts, the peer's side
 * keeps its list and its choice, and scans and autoSelectIfObvious touch only this computer's
 * side. mapPeerChoice rebuilds the mapping whenever both choices exist, and accountsToTell builds
 * the reply. forgetPeerAccounts puts the local accounts back on the peer's side and drops the
 * mapping.
 */
#include "Transfer/Accounts/UserAccountMapper.h"

#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/HomePlaces.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcUserMapper, "UserMapper")

UserAccountMapper::UserAccountMapper(QObject* parent)
    : UserAccountMapper(LocalAccountScan(), parent)
{
}

// Each scanLocalAccounts call copies the scan into its worker lambda, so the worker thread never
// reaches this object.
UserAccountMapper::UserAccountMapper(LocalAccountScan scan, QObject* parent)
    : QObject(parent)
    , m_scan(std::move(scan))
{
}

void UserAccountMapper::setSourceAccounts(const QList<UserAccount>& accounts)
{
    updateProperty(this, m_sourceAccounts, accounts, &UserAccountMapper::sourceAccountsChanged);
}

void UserAccountMapper::setDestinationAccounts(const QList<UserAccount>& accounts)
{
    updateProperty(this, m_destinationAccounts, accounts, &UserAccountMapper::destinationAccountsChanged);
}

void UserAccountMapper::setSelectedSourceAccount(const std::optional<UserAccount>& account)
{
    updateProperty(this, m_selectedSourceAccount, account, &UserAccountMapper::selectedSourceAccountChanged);
}

void UserAccountMapper::setSelectedDestinationAccount(const std::optional<UserAccount>& account)
{
    updateProperty(this, m_selectedDestinationAccount, account,
                   &UserAccountMapper::selectedDestinationAccountChanged);
}

void UserAccountMapper::setMapping(const std::optional<UserMapping>& mapping)
{
    updateProperty(this, m_mapping, mapping, &UserAccountMapper::mappingChanged);
}

void UserAccountMapper::setRunningScans(int count)
{
    // Only changes between zero and a positive count emit: two overlapping scans go 0→1→2→1→0,
    // which signals twice.
    const bool wasScanning = isScanning();
    m_runningScans = count;
    if (isScanning() != wasScanning)
        Q_EMIT isScanningChanged();
}

QCoro::Task<> UserAccountMapper::scanLocalAccounts()
{
    // The mapper may be destroyed while the worker runs; the guard is checked after the await so
    // no member of a deleted object is touched.
    const QPointer<UserAccountMapper> self(this);
    setRunningScans(m_runningScans + 1);
    // Made outside the co_await expression: temporaries with captures there are not safe.
    QFuture<QList<UserAccount>> scanning = QtConcurrent::run(BackgroundWork::pool(), [scan = m_scan] { return scan.run(); });
    const QList<UserAccount> accounts = co_await scanning;
    if (!self)
        co_return;
    m_localAccounts = accounts;
    // accountsToTell reads this to tell an empty list from one that is still being made.
    m_listed = true;
    // The peer's side holds what the peer told.
    if (!m_peerAccounts || !m_peerIsSource)
        setSourceAccounts(accounts);
    // When the peer is the source, this computer only receives, so the scan refills the
    // destination side; receivingAccounts clears every unavailableReason first.
    if (!m_peerAccounts || m_peerIsSource)
        setDestinationAccounts(receivingAccounts(accounts));
    // Decremented last, so a false isScanning arrives only after the lists already hold the
    // result.
    setRunningScans(m_runningScans - 1);
}

bool UserAccountMapper::autoSelectIfObvious()
{
    if (m_mapping)
        return false;
    const auto currentUser = [](const QList<UserAccount>& accounts) -> std::optional<UserAccount> {
        for (const UserAccount& account : accounts) {
            if (account.isCurrentUser)
                return account;
        }
        return std::nullopt;
    };
    // Prefers the current user; otherwise takes the first account with no unavailableReason.
    const auto obviousSource = [&]() -> std::optional<UserAccount> {
        if (const auto current = currentUser(m_sourceAccounts))
            return current;
        // Only a home this computer may move.
        for (const UserAccount& account : m_sourceAccounts) {
            if (!account.unavailableReason)
                return account;
        }
        return std::nullopt;
    };
    const auto obviousDestination = [&]() -> std::optional<UserAccount> {
        if (const auto current = currentUser(m_destinationAccounts))
            return current;
        std::optional<UserAccount> managed;
        int managedCount = 0;
        for (const UserAccount& account : m_destinationAccounts) {
            if (account.isMDMManaged) {
                managed = account;
                ++managedCount;
            }
        }
        // With three destination accounts of which two are managed, managedCount is 2, the size
        // check fails at 3, and nothing is chosen.
        if (managedCount == 1)
            return managed;
        if (m_destinationAccounts.size() == 1)
            return m_destinationAccounts.first();
        return std::nullopt;
    };

    std::optional<UserAccount> source;
    std::optional<UserAccount> destination;
    // Without a peer, both sides are this computer's to choose.
    if (!m_peerAccounts) {
        source = obviousSource();
        destination = obviousDestination();
    } else {
        const bool ownIsSource = !m_peerIsSource;
        // An existing choice on this side is kept; an obvious one is looked for only when it is
        // empty.
        std::optional<UserAccount> own = ownIsSource ? m_selectedSourceAccount : m_selectedDestinationAccount;
        if (!own) {
            own = ownIsSource ? obviousSource() : obviousDestination();
            // This side's choice is told to the peer even while the peer has made none.
            if (own && ownIsSource)
                setSelectedSourceAccount(own);
            else if (own)
                setSelectedDestinationAccount(own);
        }
        // When the peer has chosen nothing yet, one side stays empty and the check below returns
        // false.
        const std::optional<UserAccount> peer = m_peerIsSource ? m_selectedSourceAccount : m_selectedDestinationAccount;
        source = ownIsSource ? own : peer;
        destination = ownIsSource ? peer : own;
    }
    if (!source || !destination)
        return false;
    createMapping(*source, *destination);
    return true;
}

void UserAccountMapper::takePeerAccounts(const MachineAccounts& told, bool peerIsSource)
{
    // A peer that changes sides within one migration does not exist; the newer word counts.
    if (m_peerAccounts && m_peerIsSource != peerIsSource)
        forgetPeerAccounts();
    const QList<UserAccount>& accounts = told.accounts;
    const UserAccount* chosenAccount = told.chosenAccount();
    const std::optional<UserAccount> chosen =
        chosenAccount ? std::optional<UserAccount>(*chosenAccount) : std::nullopt;
    // Compared before the assignment so the signal fires only for new content.
    const bool changed = m_peerAccounts != told;
    m_peerAccounts = told;
    m_peerIsSource = peerIsSource;
    if (peerIsSource) {
        setSourceAccounts(accounts);
        // A peer that names no account clears the previous selection on its side.
        setSelectedSourceAccount(chosen);
    } else {
        setDestinationAccounts(accounts);
        setSelectedDestinationAccount(chosen);
    }
    mapPeerChoice();
    // Emitted last, so observers already see the updated lists, selections and mapping.
    if (changed)
        Q_EMIT peerAccountsChanged();
}

void UserAccountMapper::mapPeerChoice()
{
    const std::optional<UserAccount>& peerChoice = m_peerIsSource ? m_selectedSourceAccount : m_selectedDestinationAccount;
    const std::optional<UserAccount>& ownChoice = m_peerIsSource ? m_selectedDestinationAccount : m_selectedSourceAccount;
    // With no choice on this side, an existing mapping only has its source updated to what the
    // peer told; it is never cleared here.
    if (!ownChoice) {
        // A mapping made without a choice here (managed mode) keeps its account on this side.
        if (m_mapping && peerChoice) {
            const UserMapping told = withToldSource(*m_mapping);
            if (told != *m_mapping)
                setMapping(told);
        }
        return;
    }
    // This side has chosen but the peer has not, so no mapping stands.
    if (!peerChoice) {
        setMapping(std::nullopt);
        return;
    }
    // Copies, because createMapping's setters notify observers that may replace the selections.
    const UserAccount source = *m_selectedSourceAccount;
    const UserAccount destination = *m_selectedDestinationAccount;
    // Skips rebuilding, with its signals and log line, when the mapping already matches both
    // choices.
    if (m_mapping != mappingOf(source, destination))
        createMapping(source, destination);
}

UserMapping UserAccountMapper::withToldSource(const UserMapping& mapping) const
{
    // Only a peer that is the source and has named an account changes the mapping's source.
    if (!m_peerAccounts || !m_peerIsSource || !m_selectedSourceAccount)
        return mapping;
    // The destination account is rebuilt from the mapping's own fields, so this side's account is
    // kept.
    return mappingOf(*m_selectedSourceAccount, receivingAccountOf(mapping));
}

MachineAccounts UserAccountMapper::accountsToTell(bool thisIsSource) const
{
    MachineAccounts told;
    told.accounts = thisIsSource ? m_sourceAccounts : m_destinationAccounts;
    const std::optional<UserAccount>& chosen = thisIsSource ? m_selectedSourceAccount : m_selectedDestinationAccount;
    if (chosen) {
        told.chosen = chosen->username;
    } else if (m_mapping && !thisIsSource) {
        // A mapping made without a choice (managed mode) names the account it receives into.
        told.chosen = m_mapping->destinationUsername;
        // Appends the receiving account when it is not in the list, so the peer can find the name
        // it is told.
        if (!told.chosenAccount())
            told.accounts.append(receivingAccountOf(*m_mapping));
    }
    // An empty list before any scan has ended is reported as still listing, not as no accounts.
    if (told.accounts.isEmpty() && !m_listed)
        told.listing = true;
    // The peer reads no more; the chosen one stays among them.
    if (told.accounts.size() > MachineAccounts::kMaxAccounts) {
        const UserAccount* kept = told.chosenAccount();
        const std::optional<UserAccount> chosenOne = kept ? std::optional(*kept) : std::nullopt;
        // Truncation can drop the chosen account; it then overwrites the last slot, so the list
        // still has kMaxAccounts entries and still contains the choice.
        told.accounts.resize(MachineAccounts::kMaxAccounts);
        if (chosenOne && !told.chosenAccount())
            told.accounts.last() = *chosenOne;
    }
    return told;
}

void UserAccountMapper::forgetPeerAccounts()
{
    // Without stored peer accounts there is nothing to undo, and no signal is emitted.
    if (!m_peerAccounts)
        return;
    // Read before the reset below clears it.
    const bool peerIsSource = m_peerIsSource;
    m_peerAccounts.reset();
    m_peerIsSource = false;
    if (peerIsSource) {
        setSelectedSourceAccount(std::nullopt);
        setSourceAccounts(m_localAccounts);
    } else {
        setSelectedDestinationAccount(std::nullopt);
        setDestinationAccounts(receivingAccounts(m_localAccounts));
    }
    // The mapping is always dropped, because the choice it was made from is gone.
    setMapping(std::nullopt);
    Q_EMIT peerAccountsChanged();
}

QList<UserAccount> UserAccountMapper::receivingAccounts(QList<UserAccount> accounts)
{
    // The list is taken by value, so the caller's accounts keep their reasons.
    for (UserAccount& account : accounts)
        account.unavailableReason.reset();
    return accounts;
}

UserAccount UserAccountMapper::receivingAccountOf(const UserMapping& mapping)
{
    UserAccount account;
    account.username = mapping.destinationUsername;
    // The mapping holds no real name, so the user name stands in, as it does for accounts without
    // one; isNetworkHome and isCurrentUser stay false.
    account.fullName = mapping.destinationUsername;
    account.homeFolder = mapping.destinationHomeFolder;
    account.isMDMManaged = mapping.destinationIsMDMManaged;
    // The user folders are derived again from the home path, because the mapping's JSON fields do
    // not carry them.
    account.userFolders = HomePlaces::userFoldersByKind(mapping.destinationHomeFolder);
    return account;
}

UserMapping UserAccountMapper::mappingOf(const UserAccount& source, const UserAccount& destination)
{
    UserMapping mapping;
    mapping.sourceUsername = source.username;
    // Both homes are normalised, so homesDiff compares normalised paths.
    mapping.sourceHomeFolder = PathPrefix::normalised(source.homeFolder);
    mapping.destinationUsername = destination.username;
    mapping.destinationHomeFolder = PathPrefix::normalised(destination.homeFolder);
    mapping.destinationIsMDMManaged = destination.isMDMManaged;
    mapping.userFolders = UserFolderMove(source.userFolders, destination.userFolders);
    // A path into a user folder that lands under another name is rewritten to that name first.
    for (const auto& [from, to] : mapping.userFolders.moves()) {
        mapping.pathRewriteRules.append({PathText::expandTilde(from, mapping.sourceHomeFolder),
                                         PathText::expandTilde(to, mapping.destinationHomeFolder)});
    }
    // With equal homes, only the folder rules remain, and there may be none.
    if (mapping.homesDiffer()) {
        const QString usersRoot = AppPaths::usersRoot();
        mapping.pathRewriteRules.append({mapping.sourceHomeFolder, mapping.destinationHomeFolder});
        // A second rule is built by appending each user name to AppPaths::usersRoot(); it covers
        // paths written under the users' root even when a home lies elsewhere.
        mapping.pathRewriteRules.append({usersRoot + source.username, usersRoot + destination.username});
    }
    return mapping;
}

UserMapping UserAccountMapper::createMapping(UserAccount source, UserAccount destination)
{
    const UserMapping mapping = mappingOf(source, destination);
    // The mapping is stored before the selections, so observers of a selection change already see
    // it.
    setMapping(mapping);
    setSelectedSourceAccount(source);
    setSelectedDestinationAccount(destination);
    qCInfo(lcUserMapper, "Mapping created: %s → %s", Log::privateUtf8(source.username).constData(),
           Log::privateUtf8(destination.username).constData());
    return mapping;
}

std::optional<QList<PathRewriteRule>> UserAccountMapper::rewriteRules() const
{
    // Also nothing when the homes match and no folder moves, or when there are no rules.
    if (!m_mapping || !m_mapping->rewritesPaths())
        return std::nullopt;
    return m_mapping->pathRewriteRules;
}

void UserAccountMapper::recordRewrites(const QList<PathRewriteLog>& logs, const QList<AccountedEntry>& notRewritten)
{
    // An empty batch neither grows the lists nor signals.
    if (logs.isEmpty() && notRewritten.isEmpty())
        return;
    // Appended rather than replaced, so the records from successive calls add up.
    m_rewriteLogs.append(logs);
    m_notRewritten.append(notRewritten);
    Q_EMIT rewriteLogsChanged();
}

} // namespace zuvo
