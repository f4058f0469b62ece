#include "UI/Preflight/ConflictPolicyNote.h"

#include "App/ReviewController.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Preflight/ConflictPolicyMenu.h"

namespace zuvo {

ConflictPolicyNote::ConflictPolicyNote(ReviewController& review, QString lockedText, QWidget* parent)
    : QLabel(parent)
    , m_review(review)
    , m_lockedText(std::move(lockedText))
{
    setObjectName(QStringLiteral("conflictPolicyNote"));
    setFont(Typography::font(TextStyle::caption));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    connect(&m_review, &ReviewController::conflictPolicyChanged, this, &ConflictPolicyNote::follow);
    follow();
}

void ConflictPolicyNote::follow()
{
    const bool locked = ConflictPolicyMenu::isLocked(m_review);
    const bool asks = !locked && m_review.conflictPolicy() == ConflictPolicy::ask;
    if (locked) {
        setText(m_lockedText);
        Typography::setTone(this, Tone::secondary);
    } else if (asks) {
        setText(tr("‘Ask’ is not yet implemented in the UI — for now this behaves like Skip. Pick another option "
                   "to control the behavior."));
        Typography::setColor(this, SystemColors::orange());
    }
    setVisible(locked || asks);
}

} // namespace zuvo
