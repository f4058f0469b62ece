/*
 * Derives key bytes with HKDF-SHA256 through OpenSSL's EVP_KDF interface. It fetches the
 * algorithm, makes a context, passes the digest, key, optional salt and info as one parameter
 * list, and fills a buffer of the requested length in a single derive call.
 */
#include "ConnectionManager/Hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace zuvo {

std::vector<std::uint8_t> hkdfSha256(const std::vector<std::uint8_t>& inputKeyMaterial,
                                     const std::vector<std::uint8_t>& salt,
                                     const std::vector<std::uint8_t>& info, size_t length)
{
    // Both library objects are held by unique_ptr with their free functions, so every throw below
    // releases them.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        throw std::runtime_error("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context)
        throw std::runtime_error("HKDF context allocation failed");

    // OSSL_PARAM takes non-const pointers but only reads through them here.
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKeyMaterial.data()), inputKeyMaterial.size());
    // An empty salt is left out of the list, so the library applies the RFC's default salt in its
    // place.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                        const_cast<std::uint8_t*>(salt.data()), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<std::uint8_t*>(info.data()), info.size());
    // The array has five slots: digest, key, salt, info and the end marker.
    params[n] = OSSL_PARAM_construct_end();

    std::vector<std::uint8_t> out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1)
        throw std::runtime_error("HKDF derivation failed");
    return out;
}

} // namespace zuvo
