#pragma once

// How pairing uses SPAKE2: the destination is party A, the source party B; each is named by the
// SHA-256 fingerprint of its TLS certificate, so a run is bound to the two certificates of this
// connection and a relay that terminates TLS on both legs cannot complete it.

#include "ConnectionManager/Spake2.h"

#include <memory>
#include <string_view>

namespace zuvo {

// Labels the password hash and the confirmation keys of this protocol's version.
inline constexpr std::string_view kPairingProtocolLabel = "zuvo-pair-v1";

// `password` is the six ASCII digits of the pairing code; the fingerprints are 32 raw bytes.
std::unique_ptr<Spake2> makePairingSpake2(Spake2::Role role, std::string_view password,
                                          const SpakeBytes& destinationFingerprint,
                                          const SpakeBytes& sourceFingerprint);

} // namespace zuvo
