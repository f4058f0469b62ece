/*
 * Sets its text and colour from the review, at construction and each time the conflict policy
 * changes. It picks one case in order of precedence and hides itself when none applies.
 */
#include "UI/Preflight/ConflictPolicyNote.h"

#include "App/ReviewController.h"
#include "App/TransferController.h"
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
    const std::optional<ConflictPolicy> ruling = m_review.destinationRuling();
    const bool locked = ConflictPolicyMenu::isLocked(m_review);
    // Ask counts only while the policy is not fixed, so a fixed Ask falls to the locked case.
    const bool asks = !locked && m_review.conflictPolicy() == ConflictPolicy::ask;
    // A ruling from the destination outranks the other two cases: with a ruling and a fixed
    // profile both present, the note names the ruling in orange.
    if (ruling) {
        // The menu's choice is not what will decide: the note names what will.
        const QString named = TransferController::conflictPolicyName(*ruling);
        // The wording depends on whether the destination's profile fixes the policy or its user
        // picked it.
        setText(m_review.isDestinationPolicyFixed()
                    ? tr("The new computer’s configuration profile sets “%1”, which decides there.").arg(named)
                    : tr("“%1” decides on the new computer: its user was told so when choosing the account.")
                          .arg(named));
        Typography::setColor(this, SystemColors::orange());
    } else if (locked) {
        setText(m_lockedText);
        Typography::setTone(this, Tone::secondary);
    } else if (asks) {
        setText(tr("‘Ask’ is not yet implemented in the UI — for now this behaves like Skip. Pick another option "
                   "to control the behavior."));
        Typography::setColor(this, SystemColors::orange());
    }
    // When no case holds, the label is hidden and keeps its previous text and colour.
    setVisible(ruling || locked || asks);
}

} // namespace zuvo
