#include "ConnectionManager/ConnectionRateLimit.h"

#include <algorithm>
#include <utility>

namespace zuvo {

ConnectionRateLimit::ConnectionRateLimit(Clock& clock)
    : m_clock(clock)
{
}

ConnectionRateLimit::Verdict ConnectionRateLimit::admit(const QHostAddress& address)
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    if (m_allowances.size() >= kForgetAbove && !m_allowances.contains(address))
        forgetWholeAllowances(now);
    auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        found = m_allowances.insert(address, Allowance{kBurst, now, false});
    Allowance& allowance = *found;
    refill(allowance, now);
    if (allowance.connections >= 1) {
        allowance.connections -= 1;
        allowance.refusing = false;
        return Verdict::admitted;
    }
    return std::exchange(allowance.refusing, true) ? Verdict::stillOverLimit : Verdict::overLimit;
}

void ConnectionRateLimit::clear()
{
    m_allowances.clear();
}

void ConnectionRateLimit::refill(Allowance& allowance, std::chrono::nanoseconds now) const
{
    const double seconds = std::chrono::duration<double>(now - allowance.at).count();
    allowance.connections = std::min(kBurst, allowance.connections + std::max(0.0, seconds) * kPerSecond);
    allowance.at = now;
}

void ConnectionRateLimit::forgetWholeAllowances(std::chrono::nanoseconds now)
{
    for (auto it = m_allowances.begin(); it != m_allowances.end();) {
        refill(*it, now);
        if (it->connections >= kBurst)
            it = m_allowances.erase(it);
        else
            ++it;
    }
}

} // namespace zuvo
