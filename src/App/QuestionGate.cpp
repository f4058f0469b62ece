/*
 * Lets one asker at a time through, using a flag and a queue of completions: the first caller
 * takes a closed gate at once, later callers wait in the order they came, and each leave() hands
 * the turn straight to the next waiter.
 */
#include "App/QuestionGate.h"

#include "ConnectionManager/ConnectionError.h"

namespace zuvo {

QuestionGate::QuestionGate(std::function<void()> openChanged)
    : m_openChanged(std::move(openChanged))
{
}

QuestionGate::~QuestionGate()
{
    for (const Completion<>& turn : m_waiting)
        turn.failWith(ConnectionError::connectionFailed(QStringLiteral("No active session")));
}

QCoro::Task<> QuestionGate::enter()
{
    if (!m_open) {
        m_open = true;
        if (m_openChanged)
            m_openChanged();
        co_return;
    }
    const Completion<> turn;
    m_waiting.push_back(turn);
    // The gate stays open from the holder to this caller; nothing of it is touched afterwards.
    co_await turn;
}

void QuestionGate::leave()
{
    if (!m_open)
        return;
    if (!m_waiting.empty()) {
        // The turn passes without closing the gate, so openChanged does not fire between one
        // holder and the next.
        const Completion<> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next.succeed();
        return;
    }
    m_open = false;
    if (m_openChanged)
        m_openChanged();
}

} // namespace zuvo
