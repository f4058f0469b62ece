#pragma once

#include "Platform/Completion.h"

#include <QCoroTask>

#include <deque>
#include <functional>

namespace zuvo {

// One question of a kind to the other computer at a time. An asker that finds one open waits
// for its answer or its end (every question has a deadline, so the wait has one too), then asks
// in turn; several waiting askers go in the order they came.
//
// Lives on the main thread inside the stage that asks. Destroyed while askers wait, it wakes
// them with the failure of a connection that is gone, so none waits for ever; they must find
// their stage gone and touch nothing of it.
class QuestionGate {
public:
    // `openChanged` is told each time the gate opens or closes to a new question.
    explicit QuestionGate(std::function<void()> openChanged = {});
    ~QuestionGate();
    QuestionGate(const QuestionGate&) = delete;
    QuestionGate& operator=(const QuestionGate&) = delete;

    // A question of the kind is asked, or an asker holds the turn.
    bool isOpen() const { return m_open; }

    // Returns once it is the caller's turn; it then holds it until leave().
    QCoro::Task<> enter();
    // The holder's question has its answer or its end: the next asker's turn.
    void leave();

private:
    std::function<void()> m_openChanged;
    bool m_open = false;
    std::deque<Completion<>> m_waiting;
};

} // namespace zuvo
