#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QHostAddress>

#include <chrono>

namespace zuvo {

// Source: how fast each remote address may open new connections. An address has a small
// allowance that refills steadily: a few connections at once, then a few a second. It is asked
// before a connection costs anything (the TLS handshake is the costly part), so however fast a
// host opens connections it gets no more handshakes than a destination needs. Addresses whose
// allowance is whole again are forgotten once many are known.
class ConnectionRateLimit {
public:
    static constexpr double kBurst = 3;
    static constexpr double kPerSecond = 3;
    // Known addresses beyond which those with a whole allowance are forgotten.
    static constexpr qsizetype kForgetAbove = 256;

    enum class Verdict {
        admitted,
        // Refused, the first time since the address was last admitted.
        overLimit,
        // Refused again.
        stillOverLimit,
    };

    explicit ConnectionRateLimit(Clock& clock);

    // Whether a new connection from `address` may go on; an admitted one uses up its share.
    Verdict admit(const QHostAddress& address);
    void clear();

private:
    struct Allowance {
        double connections = kBurst;
        std::chrono::nanoseconds at{0};
        bool refusing = false;
    };

    void refill(Allowance& allowance, std::chrono::nanoseconds now) const;
    void forgetWholeAllowances(std::chrono::nanoseconds now);

    Clock& m_clock;
    QHash<QHostAddress, Allowance> m_allowances;
};

} // namespace zuvo
