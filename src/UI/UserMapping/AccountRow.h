#pragma once

#include "Transfer/Wire/UserAccount.h"

#include "UI/Components/RowButton.h"

namespace zuvo {

// One account in a list of the account-mapping screen: its initial, full and user names, the
// badges of the logged-in user and of an account managed by IT, and a check mark while it is
// chosen. The whole row is clickable, but for an account whose home cannot be moved from here:
// that row says why and is disabled.
class AccountRow : public RowButton {
    Q_OBJECT
    Q_PROPERTY(QString username READ username)
    Q_PROPERTY(bool selected READ isSelected)

public:
    AccountRow(const UserAccount& account, bool isSelected, bool showAsCurrentUser, QWidget* parent = nullptr);

    QString username() const { return m_account.username; }
    bool isSelected() const { return m_selected; }

private:
    UserAccount m_account;
    bool m_selected;
};

} // namespace zuvo
