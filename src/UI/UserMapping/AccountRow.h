#pragma once

#include "App/AccountChoice.h"
#include "UI/Components/RowButton.h"

namespace zuvo {

// One account in a list of the account-mapping screen: its initial, full and user names, the
// badges of the logged-in user and of an account managed by IT, and a check mark while it is
// chosen. The whole row is clickable, but for an account whose home cannot be moved from here:
// that row says why and is disabled. A chosen receiving account that nothing could be received
// into says why as well. It shows what it is told anew in place, so it keeps the focus.
class AccountRow : public RowButton {
    Q_OBJECT
    Q_PROPERTY(QString username READ username)
    Q_PROPERTY(bool selected READ isSelected)

public:
    explicit AccountRow(const AccountChoice& choice, QWidget* parent = nullptr);

    const AccountChoice& choice() const { return m_choice; }
    void setChoice(const AccountChoice& choice);
    QString username() const { return m_choice.account.username; }
    bool isSelected() const { return m_choice.isSelected; }

private:
    void build();

    AccountChoice m_choice;
    // What the row shows, drawn anew when its account or choice changes.
    QWidget* m_face = nullptr;
};

} // namespace zuvo
