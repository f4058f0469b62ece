#pragma once

#include "Transfer/Accounts/LocalAccountScan.h"
#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Wire/AccountedEntry.h"
#include "Transfer/Wire/MachineAccounts.h"
#include "Transfer/Wire/UserAccount.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// The account mapper: lists the local accounts, chooses (or is told) the source and the
// destination account, holds the resulting mapping with the rules that rewrite paths of the old
// home inside received files, and keeps what those rewrites did. One per process, on the main
// thread; every observable property notifies only when its value changes.
//
// The received files of a transfer are rewritten off the main thread as their form allows
// (ContentRewrite), and what that did is recorded here.
class UserAccountMapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    // Scans the machine's own accounts.
    explicit UserAccountMapper(QObject* parent = nullptr);
    explicit UserAccountMapper(LocalAccountScan scan, QObject* parent = nullptr);

    // The accounts offered on each side. A scan sets both to its result; screens may set them
    // directly (demonstration data).
    const QList<UserAccount>& sourceAccounts() const { return m_sourceAccounts; }
    void setSourceAccounts(const QList<UserAccount>& accounts);
    const QList<UserAccount>& destinationAccounts() const { return m_destinationAccounts; }
    void setDestinationAccounts(const QList<UserAccount>& accounts);

    // The accounts chosen on each side, by the user or by autoSelectIfObvious().
    const std::optional<UserAccount>& selectedSourceAccount() const { return m_selectedSourceAccount; }
    void setSelectedSourceAccount(const std::optional<UserAccount>& account);
    const std::optional<UserAccount>& selectedDestinationAccount() const { return m_selectedDestinationAccount; }
    void setSelectedDestinationAccount(const std::optional<UserAccount>& account);

    // The current mapping: made by createMapping(), or set by an unattended migration.
    const std::optional<UserMapping>& mapping() const { return m_mapping; }
    void setMapping(const std::optional<UserMapping>& mapping);

    // True while a scan runs.
    bool isScanning() const { return m_runningScans > 0; }

    // Every rewrite made, in the order made.
    const QList<PathRewriteLog>& rewriteLogs() const { return m_rewriteLogs; }
    // The received files that name the old home but were left as they were, with why.
    const QList<AccountedEntry>& notRewritten() const { return m_notRewritten; }
    // The rules received files are rewritten with, or nothing when they are left alone (no
    // mapping, or one that rewrites nothing).
    std::optional<QList<PathRewriteRule>> rewriteRules() const;
    // Records what rewriting received files did; rewriteLogsChanged() tells of it.
    void recordRewrites(const QList<PathRewriteLog>& logs, const QList<AccountedEntry>& notRewritten);

    // Lists the local accounts off the main thread and offers the result on both sides, or only
    // on this computer's once the peer told its own; the selections and the mapping stay as they
    // are. Never fails: a failed scan offers nothing.
    QCoro::Task<> scanLocalAccounts();

    // Chooses both accounts when the choice is obvious and then makes their mapping: the
    // current user on either side, else the first source account whose home can be moved, and
    // as destination the only managed account or the only account. Once the peer told its
    // accounts, only this computer's side is chosen here, and only when nothing is chosen there
    // yet; the peer's side is the peer's choice. False, with nothing changed, when either is missing or a
    // mapping is already there: a scan that ends late must not undo a choice made while it ran
    // (by the person, by managed mode, or on an earlier visit of the screen).
    bool autoSelectIfObvious();

    // ---- The two computers' accounts. Each computer chooses the account on its own side (the
    // source the one it moves, the destination the one it receives into) and tells the other.

    // The peer's accounts as it told them: they stand on its side with its choice selected,
    // which holds here, and the two chosen accounts are mapped again. While the peer has chosen
    // none, nothing is mapped; a mapping made without a choice on this side (managed mode) is
    // left to whoever made it. `peerIsSource`: the peer sends the data.
    void takePeerAccounts(const MachineAccounts& told, bool peerIsSource);
    // What the peer told last; none until it told anything.
    const std::optional<MachineAccounts>& peerAccounts() const { return m_peerAccounts; }
    // The side the peer's accounts stand on: true for the source's.
    bool peerIsSource() const { return m_peerIsSource; }
    // What this computer tells the peer: the accounts of its own side and the one chosen there,
    // or that it has yet to list them.
    MachineAccounts accountsToTell(bool thisIsSource) const;
    // `mapping` with its source side the account the source told as the one it moves, when it
    // told one; this side's account stays. For a mapping made without a choice (managed mode).
    UserMapping withToldSource(const UserMapping& mapping) const;
    // A new migration: the peer's side holds this computer's accounts again, unchosen, and a
    // mapping made with the peer's choice goes.
    void forgetPeerAccounts();

    // Makes, stores and returns the mapping of `source` onto `destination` and selects both.
    // Its rules rewrite first each user folder of the source that lands in a folder of another
    // name (~/Dokumente into ~/Documents), then, when the homes differ, the source home into the
    // destination home and the source user's folder in the users' root into the destination
    // user's. The accounts are taken by value: observers notified on the way may replace the
    // lists they came from.
    UserMapping createMapping(UserAccount source, UserAccount destination);
    // The mapping createMapping() would make, without storing it.
    static UserMapping mappingOf(const UserAccount& source, const UserAccount& destination);


Q_SIGNALS:
    void sourceAccountsChanged();
    void destinationAccountsChanged();
    void selectedSourceAccountChanged();
    void selectedDestinationAccountChanged();
    void mappingChanged();
    void isScanningChanged();
    void rewriteLogsChanged();
    void peerAccountsChanged();

private:
    // The accounts as they stand to receive: a home another account's files land in through the
    // privileged helper need not be readable here.
    static QList<UserAccount> receivingAccounts(QList<UserAccount> accounts);
    // The account a mapping made without a choice (managed mode) receives into.
    static UserAccount receivingAccountOf(const UserMapping& mapping);
    // Maps the two chosen accounts after the peer told its choice.
    void mapPeerChoice();
    void setRunningScans(int count);

    LocalAccountScan m_scan;
    // What the last scan found.
    QList<UserAccount> m_localAccounts;
    // A scan of this computer's accounts has ended.
    bool m_listed = false;
    std::optional<MachineAccounts> m_peerAccounts;
    bool m_peerIsSource = false;
    QList<UserAccount> m_sourceAccounts;
    QList<UserAccount> m_destinationAccounts;
    std::optional<UserAccount> m_selectedSourceAccount;
    std::optional<UserAccount> m_selectedDestinationAccount;
    std::optional<UserMapping> m_mapping;
    int m_runningScans = 0;
    QList<PathRewriteLog> m_rewriteLogs;
    QList<AccountedEntry> m_notRewritten;
};

} // namespace zuvo
