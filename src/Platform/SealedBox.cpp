/*
 * Opens AES-256-GCM combined data through OpenSSL's EVP interface. It checks the sizes, splits
 * nonce, ciphertext and tag at fixed offsets, then decrypts, with the tag verified in the final
 * step. Every failure throws an Error whose kind picks a fixed message.
 */
#include "Platform/SealedBox.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace zuvo {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

// m_utf8 keeps the message alive, so what() can return a pointer into it for the error's lifetime.
SealedBox::Error::Error(Kind kind)
    : m_kind(kind)
    , m_utf8(description().toUtf8())
{
}

QString SealedBox::Error::description() const
{
    switch (m_kind) {
    case Kind::invalidKeySize:
        return QStringLiteral("The key is not 256 bits long");
    case Kind::invalidFormat:
        return QStringLiteral("The data is not a sealed box");
    case Kind::authenticationFailure:
        return QStringLiteral("The sealed box failed authentication");
    }
    return {};
}

QByteArray SealedBox::open(const QByteArray& combined, const QByteArray& key)
{
    if (key.size() != kKeySize)
        throw Error(Error::Kind::invalidKeySize);
    // The upper bound keeps the sizes cast to int for OpenSSL below from overflowing; 28 bytes is
    // the smallest input and opens to an empty plaintext.
    if (combined.size() < kNonceSize + kTagSize || combined.size() > std::numeric_limits<int>::max())
        throw Error(Error::Kind::invalidFormat);

    const qsizetype cipherSize = combined.size() - kNonceSize - kTagSize;
    const unsigned char* nonce = bytesOf(combined);
    const unsigned char* cipherText = nonce + kNonceSize;
    // A copy, since setting the tag takes a non-const pointer.
    QByteArray tag = combined.right(kTagSize);

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipherSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // Each step runs only if the ones before succeeded, and EVP_DecryptFinal_ex returns 1 only
    // when the tag matches. Any failure, a null context included, is therefore reported as an
    // authentication failure.
    const bool opened = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), nonce) == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, cipherText,
                             int(cipherSize))
            == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                               &finalWritten)
            == 1;
    if (!opened) {
        // Nothing of an unauthenticated plaintext may leave this function.
        plain.fill('\0');
        throw Error(Error::Kind::authenticationFailure);
    }
    plain.truncate(written + finalWritten);
    return plain;
}

} // namespace zuvo
