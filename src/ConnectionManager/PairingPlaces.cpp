#include "ConnectionManager/PairingPlaces.h"

#include <algorithm>
#include <iterator>

namespace zuvo {

PairingPlaces::PairingPlaces(Clock& clock)
    : m_clock(clock)
{
}

PairingPlaces::Placement PairingPlaces::placeFor(const QString& address) const
{
    using Kind = Placement::Kind;
    const auto index = [&](auto found) { return std::size_t(std::distance(m_connections.begin(), found)); };
    const auto sameAddress = std::find_if(m_connections.begin(), m_connections.end(),
                                          [&](const Connection& held) { return held.address == address; });
    if (sameAddress != m_connections.end())
        return sameAddress->begun ? Placement{Kind::none} : Placement{Kind::displacing, index(sameAddress)};
    if (m_connections.size() < kPlaces)
        return {Kind::free};
    if (isHeldOff(address))
        return {Kind::none};
    const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                   [](const Connection& held) { return !held.begun; });
    if (idle == m_connections.end())
        return {Kind::none};
    return {Kind::displacing, index(idle)};
}

std::shared_ptr<TransferSession> PairingPlaces::take(const Placement& placement,
                                                     std::shared_ptr<TransferSession> session, const QString& address)
{
    std::shared_ptr<TransferSession> displaced;
    switch (placement.kind) {
    case Placement::Kind::none:
        return nullptr;
    case Placement::Kind::displacing: {
        Connection& held = m_connections[placement.index];
        const auto now = m_clock.monotonic();
        // Those whose hold-off is over are forgotten as others begin theirs.
        m_displaced.removeIf([&](const auto& entry) { return now - entry.value() >= kHoldOff; });
        if (held.address != address)
            m_displaced.insert(held.address, now);
        displaced = std::move(held.session);
        m_connections.erase(m_connections.begin() + std::ptrdiff_t(placement.index));
        break;
    }
    case Placement::Kind::free:
        break;
    }
    m_connections.push_back({std::move(session), address, false});
    return displaced;
}

bool PairingPlaces::isHeldOff(const QString& address) const
{
    const auto found = m_displaced.constFind(address);
    return found != m_displaced.constEnd() && m_clock.monotonic() - found.value() < kHoldOff;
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
