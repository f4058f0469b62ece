#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// Data sealed with AES-256-GCM in the combined form: a 12-byte nonce, the ciphertext, then the
// 16-byte authentication tag, with no header, length or padding.
class SealedBox {
public:
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;

    class Error : public std::exception {
    public:
        enum class Kind {
            invalidKeySize,
            invalidFormat,
            authenticationFailure,
        };

        explicit Error(Kind kind);

        Kind kind() const { return m_kind; }
        QString description() const;
        const char* what() const noexcept override { return m_utf8.constData(); }

    private:
        Kind m_kind;
        QByteArray m_utf8;
    };

    // The plaintext of `combined` under the 256-bit `key`. Throws Error when the key has
    // another size, when the data is shorter than a nonce and a tag, and when authentication
    // fails (another key, or any change to the data).
    static QByteArray open(const QByteArray& combined, const QByteArray& key);
};

} // namespace zuvo
