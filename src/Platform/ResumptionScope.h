#pragma once

#include <functional>
#include <vector>

namespace zuvo {

// While one lives on a thread, the coroutines that a Completion wakes on that thread are
// resumed when it ends rather than from a posted event: for an event handler that touches
// nothing of its own after the scope, so that a message that arrives costs no extra pass of the
// event loop. The resumed code may destroy what the handler belonged to.
//
// Declare it first in the handler, so that it ends last. Scopes do not nest: an inner one
// leaves the resumptions to the outer.
class ResumptionScope {
public:
    ResumptionScope();
    ~ResumptionScope();
    ResumptionScope(const ResumptionScope&) = delete;
    ResumptionScope& operator=(const ResumptionScope&) = delete;

    // The scope that takes the resumptions on this thread now, if any.
    static ResumptionScope* current();

    void add(std::function<void()> resume) { m_resumptions.push_back(std::move(resume)); }

private:
    bool m_outermost;
    std::vector<std::function<void()>> m_resumptions;
};

} // namespace zuvo
