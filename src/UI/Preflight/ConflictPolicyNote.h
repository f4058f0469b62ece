#pragma once

#include <QLabel>
#include <QString>

namespace zuvo {

class ReviewController;

// The note under a conflict-policy menu, following the review's choice: the policy that will
// decide on the destination when the destination holds the choice to another; else `lockedText`
// while the profile fixes the policy; while "Ask for each conflict" is chosen, that nothing asks
// yet and it skips, so that the choice says where it is made what it does; hidden otherwise.
class ConflictPolicyNote : public QLabel {
    Q_OBJECT

public:
    ConflictPolicyNote(ReviewController& review, QString lockedText, QWidget* parent = nullptr);

private:
    void follow();

    ReviewController& m_review;
    QString m_lockedText;
};

} // namespace zuvo
