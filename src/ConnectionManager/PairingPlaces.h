#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

class TransferSession;

// Source: the places of the connections that have not paired, in the order they came. A
// newcomer takes a free place; when all are taken, the place of the oldest connection that has
// not sent its pairing frame; a connection that has sent it keeps its place until its attempt
// ends. Where a connection comes from does not matter otherwise: a program on the destination's
// own computer, or a neighbour behind the same address, shares its address, so that address
// may hold several places, and the newest of them, the destination's, is the last to give way.
// An address that has just lost its place to another's takes no other's for a moment, so that
// hosts that connect again at once when closed cannot pass the places round among themselves
// faster than a destination completes its handshake. A host with many addresses can churn the
// idle places, but never keep out a destination that sends its frame.
class PairingPlaces {
public:
    static constexpr std::size_t kPlaces = 8;
    // How long an address that lost its place to another address's connection may take no
    // other's.
    static constexpr std::chrono::milliseconds kHoldOff{500};

    struct Connection {
        std::shared_ptr<TransferSession> session;
        QString address;
        // Its pairing frame came.
        bool begun = false;
    };

    struct Placement {
        enum class Kind {
            free,
            // The place of the connection at `index`, which is closed.
            displacing,
            // None now: the newcomer waits.
            none,
        };
        Kind kind = Kind::none;
        std::size_t index = 0;
    };

    explicit PairingPlaces(Clock& clock);

    // Where a new connection from `address` goes now; decides only.
    Placement placeFor(const QString& address) const;
    // How long until a connection from `address` can have a place, when it cannot now and will
    // without any connection ending (its address's hold-off ends); nothing otherwise.
    std::optional<std::chrono::nanoseconds> untilPlace(const QString& address) const;
    // Puts `session` where `placement` says; returns the connection it displaced, forgotten
    // here, for the caller to close.
    std::shared_ptr<TransferSession> take(const Placement& placement, std::shared_ptr<TransferSession> session,
                                          const QString& address);

    void markBegun(const std::shared_ptr<TransferSession>& session);
    bool contains(const std::shared_ptr<TransferSession>& session) const;
    // Whether `session` was held; it no longer is.
    bool forget(const std::shared_ptr<TransferSession>& session);
    // Every connection, now forgotten.
    std::vector<Connection> takeAll() { return std::exchange(m_connections, {}); }
    // The connections for which `chosen` holds, in order, now forgotten.
    template<typename Predicate>
    std::vector<Connection> takeIf(Predicate chosen)
    {
        std::vector<Connection> taken;
        std::vector<Connection> kept;
        for (Connection& held : m_connections)
            (chosen(held) ? taken : kept).push_back(std::move(held));
        m_connections = std::move(kept);
        return taken;
    }
    const std::vector<Connection>& connections() const { return m_connections; }

private:
    // The oldest connection that has not sent its frame; end() when every one has.
    std::vector<Connection>::const_iterator oldestIdle() const;
    // How much longer `address` takes no other address's place.
    std::chrono::nanoseconds heldOffFor(const QString& address) const;

    Clock& m_clock;
    std::vector<Connection> m_connections;
    // When each address last lost its place to another's, within the hold-off.
    QHash<QString, std::chrono::nanoseconds> m_displaced;
};

} // namespace zuvo
