#pragma once

// SPAKE2 over P-256 with SHA-256, HKDF and HMAC (RFC 9382), on OpenSSL 3. Deliberately free of
// Qt so the cryptography can be reviewed and tested on its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zuvo {

using SpakeBytes = std::vector<std::uint8_t>;

// A failure of the library underneath (allocation, random source), never of the peer's input.
class Spake2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One run of the exchange for one party. Party A masks its share with M and sends first,
// party B masks with N. Every secret (scalars, w, K, the transcript and derived keys) is wiped
// when the object goes away.
class Spake2 {
public:
    enum class Role { A, B };

    static constexpr size_t kShareSize = 65;  // uncompressed SEC1 point
    static constexpr size_t kScalarSize = 32;
    static constexpr size_t kMacSize = 32;
    static constexpr size_t kSessionKeySize = 16;

    // `w` is the shared password scalar, 32 bytes big-endian and below the group order (see
    // passwordScalar). The identities and the additional data must be the same on both sides.
    Spake2(Role role, SpakeBytes identityA, SpakeBytes identityB, const SpakeBytes& w, SpakeBytes aad);
    ~Spake2();
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // w = SHA-256(label || password) read big-endian and reduced modulo the group order.
    static SpakeBytes passwordScalar(std::string_view label, std::string_view password);

    // This party's share, made with a fresh uniformly random scalar. Called once per run.
    SpakeBytes share();
    // The same with a given 32-byte scalar; only for known-answer tests.
    SpakeBytes shareWithScalar(const SpakeBytes& scalar);

    // Takes the peer's share and derives the keys. False when the share is not a valid point
    // of the group (wrong length or form, off the curve, the identity) or would make K the
    // identity; the run is then over and nothing derived from it may be sent.
    bool receivePeerShare(const SpakeBytes& peerShare);

    // This party's confirmation MAC over the transcript, to send to the peer.
    SpakeBytes confirmation() const;
    // Checks the peer's confirmation in constant time; a MAC of the wrong length fails.
    bool verifyPeerConfirmation(const SpakeBytes& mac);
    // The shared secret Ke, available only after the peer's confirmation was verified.
    std::optional<SpakeBytes> sessionKey() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace zuvo
