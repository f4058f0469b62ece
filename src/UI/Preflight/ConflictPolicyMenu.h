#pragma once

#include "UI/Components/DeliberateMenu.h"

namespace zuvo {

class ReviewController;

// The pop-up menu of the conflict policies, bound to the review's choice: it shows
// the chosen policy, also while the profile fixes one and the menu is disabled, and choosing an
// entry stores it at once. The policy decides whether the new computer's files are replaced, so
// it changes only by a choice in the open list.
class ConflictPolicyMenu : public DeliberateMenu {
    Q_OBJECT

public:
    explicit ConflictPolicyMenu(ReviewController& review, QWidget* parent = nullptr);

    // The profile fixes the policy, whatever its text.
    static bool isLocked(const ReviewController& review);

private:
    void showChoice();

    ReviewController& m_review;
};

} // namespace zuvo
