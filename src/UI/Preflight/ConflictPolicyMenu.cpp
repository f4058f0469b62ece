#include "UI/Preflight/ConflictPolicyMenu.h"

#include "App/ReviewController.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace zuvo {

ConflictPolicyMenu::ConflictPolicyMenu(ReviewController& review, QWidget* parent)
    : QComboBox(parent)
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

void ConflictPolicyMenu::keyPressEvent(QKeyEvent* event)
{
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt) {
            showPopup();
            return;
        }
        break;
    // Qt opens the list on these, or leaves them to the window (Return, Escape).
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        QComboBox::keyPressEvent(event);
        return;
    default:
        break;
    }
    // Neither steps through the entries nor picks one by its letters; what the menu is in may
    // take the key (a scroll area scrolls).
    event->ignore();
}

void ConflictPolicyMenu::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void ConflictPolicyMenu::showChoice()
{
    setCurrentIndex(findData(QVariant::fromValue(int(m_review.conflictPolicy()))));
}

} // namespace zuvo
