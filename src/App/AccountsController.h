#pragma once

#include "App/AccountChoice.h"
#include "App/ListModel.h"
#include "App/QuestionGate.h"
#include "App/StepController.h"
#include "Platform/Clock.h"
#include "Platform/Completion.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/UserAccount.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>

#include <optional>

namespace zuvo {

// The stage after pairing, on both machines: the accounts the data comes from and goes into,
// the mapping between the two chosen ones, the receiving machine's device-management check, and
// the confirmed mapping the later stages work with. The confirmed mapping's signal fires on
// every assignment.
//
// Both computers show the same pair. Each chooses the account of its own side (the source the
// one it moves, the destination the one it receives into) and tells the other: the source in
// its questions to the destination, which it asks when its choice changes and every
// kPeerAccountsPoll until the destination's user has confirmed theirs; the destination in its
// answers. So the source lists its own accounts as "from" and the destination's as "into", with
// the destination's choice, and the destination the source's account as "from" and its own as
// "into". A peer that tells no accounts leaves both lists to this computer's own, as before.
// The confirmed mapping follows what the peer tells later.
//
// Going back from the category choice drops the confirmed mapping, and so does a reset. On the
// source, choosing another account to move than the one chosen before tells so
// (movedAccountReplaced()); choosing the same one again changes nothing.
class AccountsController : public StepController {
    Q_OBJECT

public:
    // How often the source asks for the destination's accounts until its user has confirmed one.
    static constexpr std::chrono::seconds kPeerAccountsPoll{1};
    // How long a question about the accounts waits for its answer; the source then asks again.
    // Until an answer came, the destination's side stays empty.
    static constexpr std::chrono::seconds kPeerAccountsTimeout{5};

    explicit AccountsController(Session& session, QObject* parent = nullptr);

    // ---- The accounts as this machine lists them, and the choice between them
    // (accountsChanged() tells of any change).

    const QList<UserAccount>& sourceAccounts() const;
    const QList<UserAccount>& destinationAccounts() const;
    const std::optional<UserAccount>& selectedSourceAccount() const;
    const std::optional<UserAccount>& selectedDestinationAccount() const;
    // The mapping between the chosen accounts, until it is confirmed.
    const std::optional<UserMapping>& proposedMapping() const;
    // The two lists as the screen shows them, each a model that changes row by row, an account
    // known by its user name: "from" holds the account the other computer chose, or the one a
    // single account stands for, or every account to choose from; "into" every receiving account.
    const ListModel<AccountChoice>& sourceAccountModel() const { return m_sourceAccountModel; }
    const ListModel<AccountChoice>& destinationAccountModel() const { return m_destinationAccountModel; }
    // True while the accounts are being listed.
    bool isListingAccounts() const;
    // Whether this computer chooses the account of that side: not when the peer told it.
    bool choosesSourceHere() const;
    bool choosesDestinationHere() const;
    // The other computer has yet to tell its accounts (or that it tells none), so the pair is not
    // yet the one both show: its side lists no account, and the mapping waits. The source asks
    // until the destination answers; the destination waits for the source's first question.
    bool awaitsPeerAccounts() const;
    // Destination: the source has yet to tell which account it moves: it has not told its
    // accounts, or told them without a choice yet (run by root, its user chooses whose home).
    bool awaitsSourceAccount() const;

    const std::optional<UserMapping>& confirmedUserMapping() const { return m_confirmedUserMapping; }
    void setConfirmedUserMapping(const std::optional<UserMapping>& mapping);

    // Lists the accounts (this machine's for both sides; in a demonstration the made-up ones)
    // and, when the choice is obvious and nothing is mapped yet, chooses and maps them. True when
    // it made a mapping. A paired source then tells the destination its accounts and follows the
    // destination's.
    QCoro::Task<bool> listAccounts();
    // The account the data comes from; mapped onto the chosen receiving account when there is
    // one. True when it made a mapping. An account whose home this computer cannot move (it
    // says why) is not taken. On the source the chosen account's home is the one its listings,
    // sizes and scans read.
    bool chooseSourceAccount(const UserAccount& account);
    // The account that receives the data; mapped from the chosen source account, else from the
    // first one listed. True when it made a mapping.
    bool chooseDestinationAccount(const UserAccount& account);
    // The device-management check of the machine for the chosen receiving account, run off the
    // main thread; in a demonstration, at once, a made-up managed and encrypted machine's.
    // Nothing when no account is chosen, or when a newer check started meanwhile (its result is
    // the one that counts).
    QCoro::Task<std::optional<MDMSafetyResult>> checkDestinationSafety();
    // Whether either chosen account has its home on a network server, which is not supported.
    bool selectionHasNetworkHome() const;
    // Whether the mapper's mapping may be confirmed: there is one, no home is on the network and,
    // on the destination, this program can write into the chosen account's home.
    bool canConfirmUserMapping() const;
    // Why nothing could be received into the chosen receiving account: the program on the
    // destination runs as another account and the privileged helper does not answer there, or
    // the account's home is not a folder of its own.
    // The destination judges its own; the source takes the destination's word. Nothing while
    // it can, and while it is not known.
    std::optional<QString> receivingHomeRefusal() const;
    // Whether the chosen receiving account's documents folder (where its user-dirs.dirs puts it)
    // holds anything of the account's own, hidden entries included: what this application keeps
    // or leaves in a home does not count. A missing folder holds nothing, nor one that cannot be
    // read (see destinationFilesUnchecked()). Asked of the destination when it tells its
    // accounts: the account is there.
    bool destinationHasExistingFiles() const { return destinationHoldsFiles().value_or(false); }
    // Whether the chosen receiving account's files could not be checked: its documents folder
    // cannot be read by the program there. Asked of the destination when it tells its accounts.
    bool destinationFilesUnchecked() const { return !destinationHoldsFiles(); }
    // The conflict policy the transfer will apply to files the receiving account already has.
    ConflictPolicy conflictPolicyInForce() const;
    // Takes the mapper's mapping as the confirmed one, loads the categories afresh, has them
    // measured (made up in a demonstration) and moves on.
    void confirmUserMapping();
    // Destination: what the user accepted would become of the receiving account's files (the
    // policy in force when they accepted); the transfer keeps to it, whatever the source
    // changes afterwards. Nothing: no such promise.
    void promiseConflictPolicy(std::optional<ConflictPolicy> policy);
    // A mapping made without the user (managed mode): the mapper's and the confirmed one. The
    // wizard stays where it is.
    void adoptMapping(const UserMapping& mapping);

    // Managed source: lists this computer's accounts and chooses, as the one moved, the owner of
    // the home the application runs in: the account whose home it is, also when another account
    // (root) runs the application. Nothing, with no account chosen, when no person's account here
    // has that home.
    QCoro::Task<std::optional<UserAccount>> chooseOwnerOfRunningHome();
    // Managed source: tells the destination once this computer's accounts and the one chosen to
    // move, so that its rewrites run from that account's real home.
    QCoro::Task<> tellAccountsOnce();

    // A new migration: no confirmed mapping, no account chosen on either side.
    void reset();

Q_SIGNALS:
    void accountsChanged();
    void confirmedUserMappingChanged();
    // Source: the destination's answer about its accounts told the file system of the home it
    // receives into.
    void destinationSpaceTold(const std::optional<VolumeCapacity>& space);
    // Source: the same answer told whether the destination is enrolled in device management, or
    // did not tell.
    void destinationEnrolmentTold(std::optional<bool> enrolled);
    // The conflict policy in force may have changed: chosen here, fixed, or told by the source.
    void conflictPolicyInForceChanged();
    // Source: another account than the one chosen before is chosen to move. Nothing listed or
    // measured of the one before is this one's.
    void movedAccountReplaced();

private:
    // Whether the chosen receiving account's documents folder holds files; nothing when that
    // could not be checked.
    std::optional<bool> destinationHoldsFiles() const;
    // Source: whether the destination is told this side's accounts now: paired, before the
    // transfer, and unless it answered that it tells none.
    bool tellsPeerAccounts() const;
    // Source: tells the destination this side's accounts and takes its answer's; returns once
    // the answer came or kPeerAccountsTimeout passed. One such question is open at a time: a
    // repeat waits for the earlier one's answer or its end.
    static QCoro::Task<> tellPeerAccounts(QPointer<AccountsController> self);
    void takePeerAnswer(const std::optional<PreFlightConflictResponse>& answer, bool unanswered);
    // Source: tells and asks again every kPeerAccountsPoll until the destination's user has
    // confirmed an account, or the destination tells none.
    static QCoro::Task<> followPeerAccounts(QPointer<AccountsController> self, quint64 migration);
    void startFollowingPeerAccounts();
    void setAwaitingPeerAccounts(bool awaiting);
    // The mapping the peer's word made stands for the confirmed one, once there is one.
    void followConfirmedMapping();
    // Destination: judges whether the chosen receiving account's home can be written into.
    static QCoro::Task<> judgeReceivingHome(QPointer<AccountsController> self);
    // Source: reads the chosen account's home from now on.
    void followMovedHome();
    void refreshAccountModels();

    std::optional<UserMapping> m_confirmedUserMapping;
    // Rises with every device-management check: only the newest reports its result.
    quint64 m_safetyCheck = 0;
    // Destination: the verdict on the chosen receiving account's home; rises with every check.
    std::optional<HomeAccess> m_receivingHome;
    quint64 m_receivingHomeCheck = 0;
    bool m_awaitingPeerAccounts = false;
    bool m_followingPeerAccounts = false;
    // Source: whether the destination tells its accounts; unknown until it first answered.
    std::optional<bool> m_peerTellsAccounts;
    // Source: the destination's user confirmed the account it receives into.
    bool m_peerConfirmed = false;
    // Source: the account last chosen to move, its home normalised; none before the first
    // choice of a migration.
    std::optional<Session::MovedAccount> m_chosenToMove;
    ListModel<AccountChoice> m_sourceAccountModel{[](const AccountChoice& row) { return row.account.username; }};
    ListModel<AccountChoice> m_destinationAccountModel{[](const AccountChoice& row) { return row.account.username; }};
    QuestionGate m_accountsQuestion;
};

} // namespace zuvo
