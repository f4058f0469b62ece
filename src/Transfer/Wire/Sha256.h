#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace zuvo {

// An incremental SHA-256 computation. Feed it pieces in order with update(), then take the
// digest once. One object belongs to one thread at a time; separate objects are independent.
class Sha256 {
public:
    static constexpr qsizetype kDigestSize = 32;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView bytes);
    void update(const void* data, size_t size);

    // The 32-byte digest of everything fed so far. The computation then starts afresh.
    QByteArray finish();
    // The same as 64 lower-case hexadecimal characters.
    QString finishHex();
    // The hexadecimal digest of everything fed so far; the computation goes on.
    QString currentHex() const;

    static QByteArray digest(QByteArrayView bytes);
    static QString hex(QByteArrayView bytes);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

} // namespace zuvo
