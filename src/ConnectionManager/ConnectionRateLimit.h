#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zuvo {

// Source: how fast each remote address may open new connections. An address has a small
// allowance that refills steadily: a few connections at once, then a few a second. It is asked
// before a connection costs anything (the TLS handshake is the costly part), so however fast a
// host opens connections it gets no more handshakes than a destination needs.
//
// Only what is abusive costs an address its allowance: a connection that sends its pairing frame
// gets its share back. And a connection over the allowance is not turned away at once: a few of
// each address wait, before their handshake, and take their turns in the order they came as the
// allowance comes back. So a program sharing the destination's address that opens connection
// after connection only slows itself down: the destination's connection waits its turn among
// them, however fast the others come. Those that find no room to wait are refused. Addresses
// whose allowance is whole again are forgotten once many are known.
//
// Connections are the caller's socket descriptors; this class never closes one.
class ConnectionRateLimit {
public:
    static constexpr double kBurst = 3;
    static constexpr double kPerSecond = 3;
    // The connections over its allowance an address may leave waiting, and all addresses
    // together.
    static constexpr qsizetype kWaitingPerAddress = 4;
    static constexpr qsizetype kWaitingInAll = 32;
    // Known addresses beyond which those with a whole allowance are forgotten.
    static constexpr qsizetype kForgetAbove = 256;

    enum class Verdict {
        admitted,
        // Over the allowance: the connection waits for its turn (takeTurn()).
        waits,
        // Over the allowance and no room to wait: the caller closes it.
        refused,
    };
    struct Admission {
        Verdict verdict = Verdict::admitted;
        // The address's first connection over its allowance since one was last admitted at once.
        bool firstOverLimit = false;
    };

    explicit ConnectionRateLimit(Clock& clock);

    // Whether a new connection from `address` may go on now (it uses up its share), waits for
    // its turn behind those of the address that wait already, or is refused.
    Admission admit(const QHostAddress& address, int descriptor);
    // The connection of `address` that has waited longest, now that its turn came (it uses up
    // its share); nothing while the allowance is short or none waits.
    std::optional<int> takeTurn(const QHostAddress& address);
    // How long until the allowance of `address` has room for one more connection.
    std::chrono::nanoseconds untilTurn(const QHostAddress& address);
    bool hasWaiting(const QHostAddress& address) const;
    // A connection that sent its pairing frame gives its share back.
    void refund(const QHostAddress& address);
    // The waiting connections for which `gone` holds (all of them without one), no longer
    // waiting, for the caller to close.
    std::vector<int> takeWaiting(const std::function<bool(int)>& gone = {});
    void clear();

private:
    struct Allowance {
        double connections = kBurst;
        std::chrono::nanoseconds at{0};
        bool overLimit = false;
        // The address's connections waiting for their turn, oldest first.
        std::deque<int> waiting;
    };

    void refill(Allowance& allowance, std::chrono::nanoseconds now) const;
    void forgetWholeAllowances(std::chrono::nanoseconds now);
    qsizetype waitingInAll() const;

    Clock& m_clock;
    QHash<QHostAddress, Allowance> m_allowances;
};

} // namespace zuvo
