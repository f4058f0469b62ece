#pragma once

#include "App/StepController.h"
#include "Transfer/Accounts/UserAccount.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace zuvo {

// The stage after pairing, on both machines: the local accounts the data comes from and goes
// into, the mapping between the two chosen ones, the receiving machine's device-management check,
// and the confirmed mapping the later stages work with. The confirmed mapping's signal fires on
// every assignment.
//
// Going back from the category choice drops the confirmed mapping, and so does a reset.
class AccountsController : public StepController {
    Q_OBJECT

public:
    explicit AccountsController(Session& session, QObject* parent = nullptr);

    // ---- The accounts as this machine lists them, and the choice between them
    // (accountsChanged() tells of any change).

    const QList<UserAccount>& sourceAccounts() const;
    const QList<UserAccount>& destinationAccounts() const;
    const std::optional<UserAccount>& selectedSourceAccount() const;
    const std::optional<UserAccount>& selectedDestinationAccount() const;
    // The mapping between the chosen accounts, until it is confirmed.
    const std::optional<UserMapping>& proposedMapping() const;
    // True while the accounts are being listed.
    bool isListingAccounts() const;

    const std::optional<UserMapping>& confirmedUserMapping() const { return m_confirmedUserMapping; }
    void setConfirmedUserMapping(const std::optional<UserMapping>& mapping);

    // Lists the accounts (this machine's for both sides; in a demonstration the made-up ones)
    // and, when the choice is obvious and nothing is mapped yet, chooses and maps them. True when
    // it made a mapping.
    QCoro::Task<bool> listAccounts();
    // The account the data comes from; mapped onto the chosen receiving account when there is
    // one. True when it made a mapping.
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
    // Whether the mapper's mapping may be confirmed: there is one and no home is on the network.
    bool canConfirmUserMapping() const;
    // Whether the chosen receiving account's documents folder (where its user-dirs.dirs puts it)
    // holds anything of the account's own, hidden entries included: what this application keeps
    // or leaves in a home does not count. A missing or unreadable folder holds nothing.
    bool destinationHasExistingFiles() const;
    // The conflict policy the transfer will apply to files the receiving account already has.
    ConflictPolicy conflictPolicyInForce() const;
    // Takes the mapper's mapping as the confirmed one, loads the categories afresh, has them
    // measured (made up in a demonstration) and moves on.
    void confirmUserMapping();
    // A mapping made without the user (managed mode): the mapper's and the confirmed one. The
    // wizard stays where it is.
    void adoptMapping(const UserMapping& mapping);

    // A new migration: no confirmed mapping.
    void reset();

Q_SIGNALS:
    void accountsChanged();
    void confirmedUserMappingChanged();

private:
    std::optional<UserMapping> m_confirmedUserMapping;
    // Rises with every device-management check: only the newest reports its result.
    quint64 m_safetyCheck = 0;
};

} // namespace zuvo
