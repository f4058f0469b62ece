/*
 * Builds a pairing SPAKE2 party. The code is hashed with the protocol label into w, the
 * destination is identity A and the source is identity B, and the label also feeds the
 * confirmation keys.
 */
#include "ConnectionManager/PairingSpake.h"

#include <openssl/crypto.h>

namespace zuvo {

std::unique_ptr<Spake2> makePairingSpake2(Spake2::Role role, std::string_view password,
                                          const SpakeBytes& destinationFingerprint,
                                          const SpakeBytes& sourceFingerprint)
{
    SpakeBytes w = Spake2::passwordScalar(kPairingProtocolLabel, password);
    auto spake = std::make_unique<Spake2>(role, destinationFingerprint, sourceFingerprint, w,
                                          SpakeBytes(kPairingProtocolLabel.begin(), kPairingProtocolLabel.end()));
    // Spake2 keeps its own reduced w, so this copy is wiped.
    OPENSSL_cleanse(w.data(), w.size());
    return spake;
}

} // namespace zuvo
