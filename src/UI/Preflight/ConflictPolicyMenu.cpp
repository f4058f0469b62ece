#include "UI/Preflight/ConflictPolicyMenu.h"

#include "App/ReviewController.h"

namespace zuvo {

ConflictPolicyMenu::ConflictPolicyMenu(ReviewController& review, QWidget* parent)
    : DeliberateMenu(parent)
    , m_review(review)
{
    setObjectName(QStringLiteral("conflictPolicyPicker"));
    setAccessibleName(tr("If a file already exists on the destination"));
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values)
        addItem(label(policy), QVariant::fromValue(int(policy)));
    setEnabled(!isLocked(m_review));
    showChoice();
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_review.setConflictPolicy(ConflictPolicy(itemData(index).toInt()));
    });
    connect(&m_review, &ReviewController::conflictPolicyChanged, this, &ConflictPolicyMenu::showChoice);
}

QString ConflictPolicyMenu::label(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::skip:
        return tr("Skip existing files");
    case ConflictPolicy::overwrite:
        return tr("Overwrite destination");
    case ConflictPolicy::keepNewer:
        return tr("Keep the newer file");
    case ConflictPolicy::ask:
        return tr("Ask for each conflict");
    }
    return {};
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
