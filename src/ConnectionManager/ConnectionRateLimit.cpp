/*
 * Tracks a refilling handshake allowance for each remote address in a hash, and queues connections
 * that may not go on yet in per-address deques stamped with a global arrival counter. admit() lets
 * a connection that has spoken spend a share at once, queues it, or refuses it. markSpoken() turns
 * a silent queued connection into a spoken one, and takeTurn() and untilTurn() pick or time the
 * oldest spoken connection whose address has a share and room. Every method that reads or spends a
 * share calls refill() first, so shares are brought up to the clock before they are compared.
 * Descriptors only move in and out of the queues; closing them is the caller's.
 */
#include "ConnectionManager/ConnectionRateLimit.h"

#include <algorithm>
#include <utility>

namespace zuvo {

ConnectionRateLimit::ConnectionRateLimit(Clock& clock)
    : m_clock(clock)
{
}

ConnectionRateLimit::Admission ConnectionRateLimit::admit(const QHostAddress& address, int descriptor, bool spoke,
                                                          bool canGoOn)
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    // The sweep runs only when the table is at its limit and this address would add a new entry,
    // so a known address never triggers it.
    if (m_allowances.size() >= kForgetAbove && !m_allowances.contains(address))
        forgetWholeAllowances(now);
    auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        found = m_allowances.insert(address, Allowance{kBurst, now, false, {}});
    refill(*found, now);
    Admission admission;
    if (spoke) {
        // Those that spoke before go first.
        const bool withinAllowance = spokenWaiting(*found) == 0 && found->connections >= 1;
        if (withinAllowance && canGoOn) {
            found->connections -= 1;
            found->overLimit = false;
            return admission;
        }
        if (!withinAllowance)
            admission.firstOverLimit = !std::exchange(found->overLimit, true);
        // Refused only once 32 spoken connections of this address already wait; silent ones never
        // count toward this cap.
        if (spokenWaiting(*found) >= kWaitingPerAddress) {
            admission.verdict = Verdict::refused;
            return admission;
        }
    }
    // At the global limit the oldest silent waiter anywhere is evicted into letGo; when every
    // waiter has spoken, nothing can give way and the new one is refused.
    if (waitingInAll() >= kWaitingInAll && !makeRoom(admission.letGo)) {
        admission.verdict = Verdict::refused;
        return admission;
    }
    // The room made may have been the last of an address forgotten meanwhile: this one's stays.
    m_allowances[address].waiting.push_back({descriptor, spoke, ++m_arrivals});
    admission.verdict = Verdict::waits;
    return admission;
}

bool ConnectionRateLimit::markSpoken(const QHostAddress& address, int descriptor)
{
    const auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        return false;
    const auto waiting = std::find_if(found->waiting.begin(), found->waiting.end(),
                                      [&](const Waiting& each) { return each.descriptor == descriptor; });
    if (waiting == found->waiting.end())
        return false;
    // A connection that becomes spoken counts toward the per-address cap, so at the cap it is
    // dropped from the queue instead and the caller closes it.
    if (spokenWaiting(*found) >= kWaitingPerAddress) {
        found->waiting.erase(waiting);
        return false;
    }
    waiting->spoke = true;
    return true;
}

std::optional<ConnectionRateLimit::Turn> ConnectionRateLimit::takeTurn(const UntilRoom& room)
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    Allowance* next = nullptr;
    QHostAddress nextAddress;
    std::deque<Waiting>::iterator first;
    // Keeps the candidate with the lowest arrival order; each address's first spoken entry is its
    // oldest, because entries are only appended with a rising counter.
    for (auto allowance = m_allowances.begin(); allowance != m_allowances.end(); ++allowance) {
        const auto spoken = std::find_if(allowance->waiting.begin(), allowance->waiting.end(),
                                         [](const Waiting& each) { return each.spoke; });
        // Addresses whose oldest spoken entry came after the current pick are skipped before
        // refill, since they cannot win.
        if (spoken == allowance->waiting.end() || (next && spoken->order > first->order))
            continue;
        refill(*allowance, now);
        // A room callback answering anything but zero, including nothing, means the caller cannot
        // take this address now.
        if (allowance->connections < 1 || (room && room(allowance.key()) != std::chrono::nanoseconds{0}))
            continue;
        next = &*allowance;
        nextAddress = allowance.key();
        first = spoken;
    }
    if (!next)
        return std::nullopt;
    // Spends the share and dequeues the entry; the Turn is built before the erase because the
    // erase invalidates first.
    next->connections -= 1;
    const Turn turn{first->descriptor, nextAddress};
    next->waiting.erase(first);
    return turn;
}

std::optional<std::chrono::nanoseconds> ConnectionRateLimit::untilTurn(const UntilRoom& room)
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    std::optional<std::chrono::nanoseconds> soonest;
    for (auto allowance = m_allowances.begin(); allowance != m_allowances.end(); ++allowance) {
        if (spokenWaiting(*allowance) == 0)
            continue;
        // Without a callback there is always room; an address the caller has no room for before a
        // connection ends is left out.
        const std::optional<std::chrono::nanoseconds> roomIn = room ? room(allowance.key()) : std::chrono::nanoseconds{0};
        if (!roomIn)
            continue;
        refill(*allowance, now);
        // Time for the share to reach one: 0.4 left at 3 per second gives (1 − 0.4) / 3 = 0.2 s,
        // rounded up to whole nanoseconds so the turn is never asked for early.
        const std::chrono::nanoseconds share = allowance->connections >= 1
            ? std::chrono::nanoseconds{0}
            : std::chrono::ceil<std::chrono::nanoseconds>(
                  std::chrono::duration<double>((1 - allowance->connections) / kPerSecond));
        // An address is ready only when both its share and the caller's room are, so the later of
        // the two counts; the result is the soonest over all addresses.
        const std::chrono::nanoseconds until = std::max(share, *roomIn);
        soonest = std::min(soonest.value_or(until), until);
    }
    return soonest;
}

bool ConnectionRateLimit::hasWaiting(const QHostAddress& address) const
{
    const auto found = m_allowances.constFind(address);
    return found != m_allowances.constEnd() && spokenWaiting(*found) > 0;
}

void ConnectionRateLimit::refund(const QHostAddress& address)
{
    const auto found = m_allowances.find(address);
    if (found == m_allowances.end())
        return;
    refill(*found, m_clock.monotonic());
    // Capped at kBurst, so a refund never raises an allowance above its whole size.
    found->connections = std::min(kBurst, found->connections + 1);
}

bool ConnectionRateLimit::forget(int descriptor)
{
    // Stops at the first match, so only one entry with this descriptor is removed.
    for (Allowance& allowance : m_allowances) {
        const auto found = std::find_if(allowance.waiting.begin(), allowance.waiting.end(),
                                        [&](const Waiting& each) { return each.descriptor == descriptor; });
        if (found != allowance.waiting.end()) {
            allowance.waiting.erase(found);
            return true;
        }
    }
    return false;
}

std::vector<int> ConnectionRateLimit::takeWaiting(const std::function<bool(int)>& gone)
{
    std::vector<int> taken;
    for (Allowance& allowance : m_allowances) {
        // Rebuilds each queue from the kept entries in their old order, so turn order is
        // unchanged.
        std::deque<Waiting> kept;
        for (const Waiting& waiting : allowance.waiting) {
            if (!gone || gone(waiting.descriptor))
                taken.push_back(waiting.descriptor);
            else
                kept.push_back(waiting);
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
    // Adds kPerSecond per elapsed second: 1.0 left and 0.5 s later gives 1 + 0.5 × 3 = 2.5, capped
    // at kBurst. A negative interval adds nothing. Stamping now keeps the same time from being
    // counted twice.
    const double seconds = std::chrono::duration<double>(now - allowance.at).count();
    allowance.connections = std::min(kBurst, allowance.connections + std::max(0.0, seconds) * kPerSecond);
    allowance.at = now;
}

void ConnectionRateLimit::forgetWholeAllowances(std::chrono::nanoseconds now)
{
    for (auto it = m_allowances.begin(); it != m_allowances.end();) {
        refill(*it, now);
        // Only addresses refilled to a whole allowance with nobody waiting are dropped; a fresh
        // entry for them would start whole too.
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

qsizetype ConnectionRateLimit::spokenWaiting(const Allowance& allowance)
{
    return std::count_if(allowance.waiting.begin(), allowance.waiting.end(),
                         [](const Waiting& each) { return each.spoke; });
}

bool ConnectionRateLimit::makeRoom(std::optional<int>& letGo)
{
    Allowance* holder = nullptr;
    std::deque<Waiting>::iterator oldest;
    for (Allowance& allowance : m_allowances) {
        for (auto waiting = allowance.waiting.begin(); waiting != allowance.waiting.end(); ++waiting) {
            // Considers only silent waiters, keeping the lowest arrival order across all
            // addresses.
            if (!waiting->spoke && (!holder || waiting->order < oldest->order)) {
                holder = &allowance;
                oldest = waiting;
            }
        }
    }
    if (!holder)
        return false;
    // Reports the evicted descriptor before erasing, since the erase invalidates oldest.
    letGo = oldest->descriptor;
    holder->waiting.erase(oldest);
    return true;
}

} // namespace zuvo
