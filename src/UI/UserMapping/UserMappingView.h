#pragma once

#include "App/AccountChoice.h"
#include "App/ListModel.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Wire/UserAccount.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace zuvo {

class AccountsController;
class Card;

// The account-mapping step on both machines: the local accounts the data comes from and goes
// into, the mapping between the two chosen ones, the receiving machine's device-management check
// and, when the receiving account already holds documents, a warning before the mapping is
// confirmed. The two lists change row by row as the accounts and the choice do; the other
// computer's side says that it waits for that computer's accounts until it told them, and on the
// destination until the source told the account it moves. What the screen says of the mapping is
// reached by Tab, after the lists.
class UserMappingView : public QWidget {
    Q_OBJECT

public:
    explicit UserMappingView(AccountsController& accounts, QWidget* parent = nullptr);

    const std::optional<MDMSafetyResult>& safetyResult() const { return m_safetyResult; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onAppear();
    void selectSource(const UserAccount& account);
    void selectDestination(const UserAccount& account);
    void runSafetyCheck();
    static QCoro::Task<> checkSafety(QPointer<UserMappingView> self, AccountsController& accounts);
    static QCoro::Task<> listThenCheck(QPointer<UserMappingView> self, AccountsController& accounts);
    void proceed();
    void setSafetyResult(const MDMSafetyResult& result);

    void refresh();
    QWidget* buildScanningView();
    QWidget* buildSourceSection();
    QWidget* buildDestinationSection();
    QWidget* buildArrow();
    QWidget* buildSummary(const UserMapping& mapping);
    QWidget* buildSafety(const MDMSafetyResult& result);
    QWidget* buildNetworkHomeWarning();
    // A card of one list's accounts, kept in step with it; a click on a row that may be chosen
    // calls `onSelect`.
    Card* buildAccountCard(const ListModel<AccountChoice>& accounts, void (UserMappingView::*onSelect)(const UserAccount&));

    AccountsController& m_accounts;
    std::optional<MDMSafetyResult> m_safetyResult;
    bool m_hasScanned = false;
    QVBoxLayout* m_content;
    QWidget* m_scanning = nullptr;
    QWidget* m_sourceSection = nullptr;
    Card* m_sourceCard = nullptr;
    QWidget* m_sourceWaiting = nullptr;
    QWidget* m_destinationSection = nullptr;
    Card* m_destinationCard = nullptr;
    QWidget* m_destinationWaiting = nullptr;
    QVBoxLayout* m_arrowHolder = nullptr;
    QWidget* m_arrow = nullptr;
    QVBoxLayout* m_detailsHolder = nullptr;
    QWidget* m_details = nullptr;
    QPushButton* m_continue;
};

} // namespace zuvo
