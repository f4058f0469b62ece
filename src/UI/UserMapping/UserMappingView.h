#pragma once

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

// The account-mapping step on both machines: the local accounts the data comes from and goes
// into, the mapping between the two chosen ones, the receiving machine's device-management check
// and, when the receiving account already holds documents, a warning before the mapping is
// confirmed.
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
    // Why nothing could be received into the chosen account.
    QWidget* buildReceivingHomeWarning(const QString& refusal);
    QWidget* buildAccountCard(const QList<UserAccount>& accounts, const std::optional<UserAccount>& selected,
                              bool showAsCurrentUser, bool inert, void (UserMappingView::*onSelect)(const UserAccount&));

    AccountsController& m_accounts;
    std::optional<MDMSafetyResult> m_safetyResult;
    bool m_hasScanned = false;
    QVBoxLayout* m_content;
    QWidget* m_sections = nullptr;
    QPushButton* m_continue;
};

} // namespace zuvo
