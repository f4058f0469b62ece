#pragma once

#include "Transfer/Wire/ConflictPolicy.h"

#include <QComboBox>

namespace zuvo {

class ReviewController;

// The pop-up menu of the conflict policies, bound to the review's choice: it shows
// the chosen policy, also while the profile fixes one and the menu is disabled, and choosing an
// entry stores it at once. The policy decides whether the new computer's files are replaced, so
// it changes only by a choice in the open list: closed, the menu opens on Space, Alt+Down,
// Alt+Up or F4, and no other key, no typed letter and no turn of the wheel moves it to another
// entry (the wheel scrolls what the menu is in).
class ConflictPolicyMenu : public QComboBox {
    Q_OBJECT

public:
    explicit ConflictPolicyMenu(ReviewController& review, QWidget* parent = nullptr);

    // "Skip existing files", ...
    static QString label(ConflictPolicy policy);
    // The profile fixes the policy, whatever its text.
    static bool isLocked(const ReviewController& review);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void showChoice();

    ReviewController& m_review;
};

} // namespace zuvo
