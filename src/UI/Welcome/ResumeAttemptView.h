#pragma once

#include "Transfer/Model/ResumeState.h"
#include "UI/Components/Sheet.h"

#include <QList>

class QLabel;
class QVBoxLayout;

namespace zuvo {

class WelcomeController;

// The sheet that lists the checkpoints of unfinished transfers. A new migration from the same
// source goes on from one; the sheet says so, and offers to discard it: its checkpoint and the
// file it had partly received are deleted, the files already received stay. It closes with Skip
// or when the last checkpoint is discarded.
class ResumeAttemptView : public Sheet {
    Q_OBJECT

public:
    ResumeAttemptView(WelcomeController& welcome, QList<ResumeState> states, QWidget* parent);

    const QList<ResumeState>& states() const { return m_states; }

private:
    QWidget* buildCard(const ResumeState& state);
    void discard(const QString& transferID, QWidget* card);
    void updateTitle();

    WelcomeController& m_welcome;
    QList<ResumeState> m_states;
    QLabel* m_title;
    QVBoxLayout* m_cards;
};

} // namespace zuvo
