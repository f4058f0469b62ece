#include "Transfer/Wire/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace zuvo {

namespace {

// Failures of these calls mean the library itself is unusable (out of memory); there is no
// digest to give in that case.
void check(int result)
{
    if (result != 1)
        throw std::bad_alloc();
}

// Fetched from the providers once: the digest EVP_sha256() names is looked up there again at
// every start, under a lock that the hashing threads share, and that costs more than the start.
const EVP_MD* method()
{
    static const EVP_MD* const fetched = [] {
        const EVP_MD* found = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return found ? found : EVP_sha256();
    }();
    return fetched;
}

void start(EVP_MD_CTX* context)
{
    check(EVP_DigestInit_ex(context, method(), nullptr));
}

} // namespace

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    start(m_context.get());
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(QByteArrayView bytes)
{
    update(bytes.data(), size_t(bytes.size()));
}

void Sha256::update(const void* data, size_t size)
{
    if (size > 0)
        check(EVP_DigestUpdate(m_context.get(), data, size));
}

QByteArray Sha256::finish()
{
    QByteArray out(kDigestSize, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(out.data()), &length));
    start(m_context.get());
    return out;
}

QString Sha256::finishHex()
{
    return QString::fromLatin1(finish().toHex());
}

QString Sha256::currentHex() const
{
    const std::unique_ptr<evp_md_ctx_st, ContextFree> copy(EVP_MD_CTX_new());
    if (!copy)
        throw std::bad_alloc();
    check(EVP_MD_CTX_copy_ex(copy.get(), m_context.get()));
    unsigned char out[kDigestSize];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(copy.get(), out, &length));
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(out), kDigestSize).toHex());
}

QByteArray Sha256::digest(QByteArrayView bytes)
{
    QByteArray out(kDigestSize, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char*>(out.data()), &length,
                     method(), nullptr));
    return out;
}

QString Sha256::hex(QByteArrayView bytes)
{
    return QString::fromLatin1(digest(bytes).toHex());
}

} // namespace zuvo
