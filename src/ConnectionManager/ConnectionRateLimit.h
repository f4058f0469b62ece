#pragma once

#include "Platform/Clock.h"

#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zuvo {

// Source: how fast each remote address may begin TLS handshakes. An address has a small
// allowance that refills steadily: a few handshakes at once, then a few a second. It is asked
// before a connection costs anything (the TLS handshake is the costly part), so however fast a
// host opens connections it gets no more handshakes than a destination needs.
//
// Only what is abusive costs an address its allowance: a connection that sends its pairing frame
// gets its share back. And a connection over the allowance is not turned away: it waits, before
// its handshake, and the connections that wait take their turns in the order they came as their
// addresses' allowances come back. So a program sharing the destination's address that holds
// connections open, or opens connection after connection, only slows itself down: the
// destination's connection waits its turn among them, and they are many before any is refused.
// Addresses whose allowance is whole again are forgotten once many are known.
//
// A connection that has sent nothing yet (a destination's TLS hello comes at once) takes no turn
// and no share: it waits for its first bytes, and never keeps out one that has spoken. When there
// is no room to wait, the connection that has waited longest without a word goes, so connections
// held open in silence, however many, never keep the destination's out.
//
// Connections are the caller's socket descriptors; this class never closes one.
class ConnectionRateLimit {
public:
    static constexpr double kBurst = 3;
    static constexpr double kPerSecond = 3;
    // The connections that have spoken an address may leave waiting, and all connections waiting
    // at all addresses together, those that have not spoken among them.
    static constexpr qsizetype kWaitingPerAddress = 32;
    static constexpr qsizetype kWaitingInAll = 64;
    // Known addresses beyond which those with a whole allowance are forgotten.
    static constexpr qsizetype kForgetAbove = 256;

    enum class Verdict {
        // It goes on now, and has used up its share.
        admitted,
        // The connection waits: for its first bytes (markSpoken()), or for its turn (takeTurn()).
        waits,
        // No room to wait: the caller closes it.
        refused,
    };
    struct Admission {
        Verdict verdict = Verdict::admitted;
        // The address's first connection over its allowance since one was last admitted at once.
        bool firstOverLimit = false;
        // A connection that waited without a word, let go to make room: the caller closes it.
        std::optional<int> letGo;
    };
    struct Turn {
        int descriptor = -1;
        QHostAddress address;
    };

    explicit ConnectionRateLimit(Clock& clock);

    // Whether a new connection from `address` may go on now (it uses up its share), waits, or is
    // refused. `spoke`: its first bytes are there. One that has not spoken waits for them, and
    // uses up nothing; one that has goes on within the allowance when `canGoOn` (the caller has
    // room for it) and no connection that spoke waits, and otherwise waits for its turn.
    Admission admit(const QHostAddress& address, int descriptor, bool spoke, bool canGoOn = true);
    // A connection that waited for its first bytes has sent them: from now on it waits for its
    // turn as one that came having spoken, in the order it came. False when its address has no
    // room for another such: it no longer waits, and the caller closes it.
    bool markSpoken(const QHostAddress& address, int descriptor);
    // How long until the caller has room for a connection from an address; nothing when it will
    // not have any before a connection ends.
    using UntilRoom = std::function<std::optional<std::chrono::nanoseconds>(const QHostAddress&)>;
    // The connection that has spoken and waited longest of those whose address has a share now
    // and for which the caller has room now (it uses up the share); nothing when none may go on.
    std::optional<Turn> takeTurn(const UntilRoom& room = {});
    // How long until a connection that has spoken may take its turn, its address having a share
    // and the caller room for it; nothing while none waits, or none will have room before a
    // connection ends.
    std::optional<std::chrono::nanoseconds> untilTurn(const UntilRoom& room = {});
    // Whether connections of `address` that have spoken wait for their turn.
    bool hasWaiting(const QHostAddress& address) const;
    // A connection that sent its pairing frame gives its share back.
    void refund(const QHostAddress& address);
    // Whether `descriptor` waited; it no longer does.
    bool forget(int descriptor);
    // The waiting connections for which `gone` holds (all of them without one), no longer
    // waiting, for the caller to close.
    std::vector<int> takeWaiting(const std::function<bool(int)>& gone = {});
    void clear();

private:
    struct Waiting {
        int descriptor = -1;
        bool spoke = false;
        // Across all addresses, in the order the connections came.
        std::uint64_t order = 0;
    };
    struct Allowance {
        double connections = kBurst;
        std::chrono::nanoseconds at{0};
        bool overLimit = false;
        // The address's connections waiting, oldest first.
        std::deque<Waiting> waiting;
    };

    void refill(Allowance& allowance, std::chrono::nanoseconds now) const;
    void forgetWholeAllowances(std::chrono::nanoseconds now);
    qsizetype waitingInAll() const;
    static qsizetype spokenWaiting(const Allowance& allowance);
    // Room for one more waiting connection in all: the one that has waited longest without a
    // word is let go when there is none, and returned; false when none was silent.
    bool makeRoom(std::optional<int>& letGo);

    Clock& m_clock;
    QHash<QHostAddress, Allowance> m_allowances;
    std::uint64_t m_arrivals = 0;
};

} // namespace zuvo
