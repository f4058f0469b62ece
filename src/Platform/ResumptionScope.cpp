#include "Platform/ResumptionScope.h"

#include <utility>

namespace zuvo {

namespace {

thread_local ResumptionScope* t_current = nullptr;

} // namespace

ResumptionScope::ResumptionScope()
    : m_outermost(t_current == nullptr)
{
    if (m_outermost)
        t_current = this;
}

ResumptionScope::~ResumptionScope()
{
    if (!m_outermost)
        return;
    // What the resumed code completes in turn goes through the event loop as usual.
    t_current = nullptr;
    for (const std::function<void()>& resume : std::exchange(m_resumptions, {}))
        resume();
}

ResumptionScope* ResumptionScope::current()
{
    return t_current;
}

} // namespace zuvo
