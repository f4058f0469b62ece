/*
 * Fills the menu with every conflict policy by its display name, keeping the policy as int item
 * data, and binds it to the review both ways: a user's choice is written to the review, and the
 * review's change signal selects the matching entry.
 */
#include "UI/Preflight/ConflictPolicyMenu.h"

#include "App/ReviewController.h"
#include "App/TransferController.h"
#include "Transfer/Wire/ConflictPolicy.h"

namespace zuvo {

ConflictPolicyMenu::ConflictPolicyMenu(ReviewController& review, QWidget* parent)
    : DeliberateMenu(parent)
    , m_review(review)
{
    setObjectName(QStringLiteral("conflictPolicyPicker"));
    setAccessibleName(tr("If a file already exists on the destination"));
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values)
        addItem(TransferController::conflictPolicyName(policy), QVariant::fromValue(int(policy)));
    setEnabled(!isLocked(m_review));
    showChoice();
    // activated fires only on user interaction, not on setCurrentIndex, so showChoice never writes
    // the policy back.
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_review.setConflictPolicy(ConflictPolicy(itemData(index).toInt()));
    });
    connect(&m_review, &ReviewController::conflictPolicyChanged, this, &ConflictPolicyMenu::showChoice);
}

bool ConflictPolicyMenu::isLocked(const ReviewController& review)
{
    return review.isConflictPolicyFixed();
}

void ConflictPolicyMenu::showChoice()
{
    setCurrentIndex(findData(QVariant::fromValue(int(m_review.conflictPolicy()))));
}

} // namespace zuvo
