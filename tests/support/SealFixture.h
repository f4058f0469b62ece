#pragma once

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

namespace zuvo::test {

// Seals `plain` with AES-256-GCM in the combined form (nonce, ciphertext, tag), written here
// apart from the code under test so that each checks the other.
inline QByteArray seal(const QByteArray& plain, const QByteArray& key)
{
    unsigned char nonce[12];
    EXPECT_EQ(RAND_bytes(nonce, sizeof nonce), 1);
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    unsigned char tag[16];
    int written = 0;
    int finalWritten = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()), nonce)
            == 1
        && EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &written,
                             reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()))
            == 1
        && EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + written, &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    EVP_CIPHER_CTX_free(context);
    EXPECT_TRUE(ok);
    return QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce) + cipher.left(written + finalWritten)
        + QByteArray(reinterpret_cast<const char*>(tag), sizeof tag);
}

} // namespace zuvo::test
