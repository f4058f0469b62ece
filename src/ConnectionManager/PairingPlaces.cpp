/*
 * Keeps the places of unpaired source connections in arrival order, and when each address last
 * lost its place to another address. placeFor only decides. take applies that decision, and
 * nothing may change the list between the two calls, because the index the decision carries names
 * a position. markBegun, forget and the take calls change the list afterwards.
 */
#include "ConnectionManager/PairingPlaces.h"

#include <algorithm>
#include <iterator>

namespace zuvo {

PairingPlaces::PairingPlaces(Clock& clock)
    : m_clock(clock)
{
}

std::vector<PairingPlaces::Connection>::const_iterator PairingPlaces::oldestIdle() const
{
    // Places are kept in the order they were taken.
    return std::find_if(m_connections.begin(), m_connections.end(), [](const Connection& held) { return !held.begun; });
}

PairingPlaces::Placement PairingPlaces::placeFor(const QString& address) const
{
    using Kind = Placement::Kind;
    if (m_connections.size() < kPlaces)
        return {Kind::free};
    const auto idle = oldestIdle();
    // Nothing is given when every holder has begun, or when the newcomer's address is still held
    // off, even if the oldest idle place belongs to that same address.
    if (idle == m_connections.end() || heldOffFor(address) > std::chrono::nanoseconds{0})
        return {Kind::none};
    return {Kind::displacing, std::size_t(std::distance(m_connections.begin(), idle))};
}

std::optional<std::chrono::nanoseconds> PairingPlaces::untilPlace(const QString& address) const
{
    // Zero when a place can be had now. Nothing when every holder has begun, because only an
    // ending connection frees a place then. Otherwise the hold-off that is left, which is always
    // above zero here.
    if (placeFor(address).kind != Placement::Kind::none)
        return std::chrono::nanoseconds{0};
    if (oldestIdle() == m_connections.end())
        return std::nullopt;
    return heldOffFor(address);
}

std::chrono::nanoseconds PairingPlaces::heldOffFor(const QString& address) const
{
    const auto found = m_displaced.constFind(address);
    if (found == m_displaced.constEnd())
        return std::chrono::nanoseconds{0};
    // Example: an address displaced at monotonic 1000 ms and asked about at 1200 ms gets 1000 +
    // 500 - 1200 = 300 ms. After 1500 ms the result clamps to zero, though the entry stays until a
    // later displacement prunes it.
    return std::max(std::chrono::nanoseconds{0}, found.value() + kHoldOff - m_clock.monotonic());
}

std::shared_ptr<TransferSession> PairingPlaces::take(const Placement& placement,
                                                     std::shared_ptr<TransferSession> session, const QString& address)
{
    std::shared_ptr<TransferSession> displaced;
    switch (placement.kind) {
    case Placement::Kind::none:
        // Nothing is held or displaced, and the session passed in stays the caller's.
        return nullptr;
    case Placement::Kind::displacing: {
        Connection& held = m_connections[placement.index];
        const auto now = m_clock.monotonic();
        // Those whose hold-off is over are forgotten as others begin theirs.
        m_displaced.removeIf([&](const auto& entry) { return now - entry.value() >= kHoldOff; });
        // Taking a place held by the same address starts no hold-off.
        if (held.address != address)
            m_displaced.insert(held.address, now);
        displaced = std::move(held.session);
        m_connections.erase(m_connections.begin() + std::ptrdiff_t(placement.index));
        break;
    }
    case Placement::Kind::free:
        break;
    }
    // The newcomer goes last and not begun, so every older idle connection gives way before it
    // does.
    m_connections.push_back({std::move(session), address, false});
    return displaced;
}

void PairingPlaces::markBegun(const std::shared_ptr<TransferSession>& session)
{
    for (Connection& held : m_connections) {
        if (held.session == session)
            held.begun = true;
    }
}

bool PairingPlaces::contains(const std::shared_ptr<TransferSession>& session) const
{
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [&](const Connection& held) { return held.session == session; });
}

bool PairingPlaces::forget(const std::shared_ptr<TransferSession>& session)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [&](const Connection& held) { return held.session == session; });
    if (found == m_connections.end())
        return false;
    m_connections.erase(found);
    return true;
}

} // namespace zuvo
