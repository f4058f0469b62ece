#pragma once

// HKDF with SHA-256 (RFC 5869) through OpenSSL, free of Qt like the pairing cryptography that
// uses it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuvo {

// Extract-then-expand; an empty salt means the RFC's string of zero bytes. Throws
// std::runtime_error only when the library fails.
std::vector<std::uint8_t> hkdfSha256(const std::vector<std::uint8_t>& inputKeyMaterial,
                                     const std::vector<std::uint8_t>& salt,
                                     const std::vector<std::uint8_t>& info, size_t length);

} // namespace zuvo
