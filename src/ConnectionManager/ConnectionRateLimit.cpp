#include "ConnectionManager/ConnectionRateLimit.h"

#include <algorithm>
#include <utility>

namespace zuvo {

ConnectionRateLimit::ConnectionRateLimit(Clock& clock)
    : m_clock(clock)
{
}

ConnectionRateLimit::Admission ConnectionRateLimit::admit(const QHostAddress& address, int descriptor)
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    if (m_allowances.size() >= kForgetAbove && !m_allowances.contains(address))
        forgetWholeAllowances(now);
    auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        found = m_allowances.insert(address, Allowance{kBurst, now, false, {}});
    Allowance& allowance = *found;
    refill(allowance, now);
    // Those waiting go first.
    if (allowance.waiting.empty() && allowance.connections >= 1) {
        allowance.connections -= 1;
        allowance.overLimit = false;
        return {Verdict::admitted, false};
    }
    const bool first = !std::exchange(allowance.overLimit, true);
    if (allowance.waiting.size() >= std::size_t(kWaitingPerAddress) || waitingInAll() >= kWaitingInAll)
        return {Verdict::refused, first};
    allowance.waiting.push_back(descriptor);
    return {Verdict::waits, first};
}

std::optional<int> ConnectionRateLimit::takeTurn(const QHostAddress& address)
{
    const auto found = m_allowances.find(address);
    if (found == m_allowances.end() || found->waiting.empty())
        return std::nullopt;
    refill(*found, m_clock.monotonic());
    if (found->connections < 1)
        return std::nullopt;
    found->connections -= 1;
    const int descriptor = found->waiting.front();
    found->waiting.pop_front();
    return descriptor;
}

std::chrono::nanoseconds ConnectionRateLimit::untilTurn(const QHostAddress& address)
{
    const auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        return std::chrono::nanoseconds{0};
    refill(*found, m_clock.monotonic());
    if (found->connections >= 1)
        return std::chrono::nanoseconds{0};
    return std::chrono::ceil<std::chrono::nanoseconds>(
        std::chrono::duration<double>((1 - found->connections) / kPerSecond));
}

bool ConnectionRateLimit::hasWaiting(const QHostAddress& address) const
{
    const auto found = m_allowances.constFind(address);
    return found != m_allowances.constEnd() && !found->waiting.empty();
}

void ConnectionRateLimit::refund(const QHostAddress& address)
{
    const auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        return;
    refill(*found, m_clock.monotonic());
    found->connections = std::min(kBurst, found->connections + 1);
}

std::vector<int> ConnectionRateLimit::takeWaiting(const std::function<bool(int)>& gone)
{
    std::vector<int> taken;
    for (Allowance& allowance : m_allowances) {
        std::deque<int> kept;
        for (const int descriptor : allowance.waiting) {
            if (!gone || gone(descriptor))
                taken.push_back(descriptor);
            else
                kept.push_back(descriptor);
        }
        allowance.waiting = std::move(kept);
    }
    return taken;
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
        if (it->connections >= kBurst && it->waiting.empty())
            it = m_allowances.erase(it);
        else
            ++it;
    }
}

qsizetype ConnectionRateLimit::waitingInAll() const
{
    qsizetype count = 0;
    for (const Allowance& allowance : m_allowances)
        count += qsizetype(allowance.waiting.size());
    return count;
}

} // namespace zuvo
