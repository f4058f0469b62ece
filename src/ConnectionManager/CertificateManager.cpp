/*
 * Makes an in-memory P-256 key and a self-signed X.509 certificate encoded by hand in DER, and
 * applies a pin-or-capture verify rule inside OpenSSL handshakes. createEphemeralIdentity builds
 * the certificate, parses it back and checks it against the key before storing both in the shared
 * State; buildSelfSignedCertificateDER throws CertificateError, which createEphemeralIdentity
 * catches and logs. Each context from makeTLSParameters carries a VerifyHook that holds State
 * weakly, and its two callbacks read pinned to accept or reject a peer and fill captured. Pin and
 * discard calls change what every context made by the manager accepts from its next handshake on,
 * since they all share one State.
 */
#include "ConnectionManager/CertificateManager.h"

#include "ConnectionManager/CertificateError.h"
#include "ConnectionManager/DerEncoding.h"
#include "Platform/Log.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcCertificate, "Certificate")

namespace {

// 365 × 86 400 seconds; the certificate's end of validity lies this far after its UTC start.
constexpr std::int64_t kValiditySeconds = 31'536'000;

// Deleters for unique_ptr, so each OpenSSL object is freed on every path out, thrown errors
// included.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads the earliest queued OpenSSL error into a zeroed 256-byte buffer, truncating longer text,
// then clears the queue so later calls start clean.
QByteArray openSslErrorText()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return QByteArray(text);
}

// Two-pass i2d_X509: the first call only measures and the second writes and advances out; a
// certificate that cannot be encoded yields an empty array.
QByteArray derOf(X509* certificate)
{
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

QByteArray encodedPublicKey(EVP_PKEY* key)
{
    // 65 bytes hold exactly an uncompressed P-256 point, the 0x04 prefix followed by 32-byte X and
    // Y; any other length or prefix is rejected, because subjectPublicKeyInfo is given these bytes
    // as they are.
    unsigned char point[65];
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1
        || length != sizeof point || point[0] != 0x04) {
        ERR_clear_error();
        throw CertificateError(CertificateError::Kind::publicKeyExtractionFailed);
    }
    return QByteArray(reinterpret_cast<const char*>(point), qsizetype(length));
}

// Used twice in the certificate, inside the signed part and beside the signature, as X.509 lays it
// out.
QByteArray signatureAlgorithm()
{
    return der::sequence(der::objectIdentifier({1, 2, 840, 10045, 4, 3, 2}));
}

} // namespace

// Held by shared_ptr so TLS contexts can keep it weakly through VerifyHook; pins and captures made
// through the manager are seen by every context made from it.
struct CertificateManager::State {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<X509, X509Free> certificate;
    QByteArray certificateDer;
    std::optional<QByteArray> pinned;
    std::optional<QByteArray> captured;

    // Unpinned, anything passes, an empty chain included, and the leaf replaces any earlier
    // capture. Pinned, only a chain whose first element is byte-identical to the pin passes, so an
    // empty chain fails, and so does a reissued certificate for the same key.
    bool verify(const QList<QByteArray>& chain)
    {
        if (!pinned) {
            if (!chain.isEmpty())
                captured = chain.front();
            return true;
        }
        return !chain.isEmpty() && chain.front() == *pinned;
    }
};

namespace {

// What the TLS context's callbacks hold: the manager's state, weakly.
struct VerifyHook {
    // Weak so that a context outliving the manager keeps no State alive; both callbacks then treat
    // the manager as gone.
    std::weak_ptr<CertificateManager::State> state;
};

int verifyCertificate(X509_STORE_CTX* store, void* argument)
{
    const auto state = static_cast<VerifyHook*>(argument)->state.lock();
    QList<QByteArray> chain;
    // Builds the chain leaf first, skipping untrusted entries equal to the leaf so that it appears
    // only once. Without a leaf the chain stays empty, which verify accepts only while unpinned.
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
        chain.append(derOf(leaf));
        if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store)) {
            for (int i = 0; i < sk_X509_num(rest); ++i) {
                X509* certificate = sk_X509_value(rest, i);
                if (X509_cmp(certificate, leaf) != 0)
                    chain.append(derOf(certificate));
            }
        }
    }
    // A gone manager leaves state null and rejects every peer; the error set here is what the
    // failed handshake reports.
    const bool accepted = state && state->verify(chain);
    if (!accepted)
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return accepted ? 1 : 0;
}

// The listening side asks the connecting side for its certificate. A peer that sends none never
// reaches the verify rule, so while a certificate is pinned the handshake is told to fail then.
int onClientHello(SSL* ssl, int*, void* argument)
{
    const auto state = static_cast<VerifyHook*>(argument)->state.lock();
    // A gone manager counts as pinned, so the client must send a certificate and then meets the
    // rejecting verify callback.
    const bool pinned = !state || state->pinned;
    SSL_set_verify(ssl, SSL_VERIFY_PEER | (pinned ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0), nullptr);
    return SSL_CLIENT_HELLO_SUCCESS;
}

} // namespace

// m_state exists from construction on, so no method checks it for null; only the identity may be
// missing.
CertificateManager::CertificateManager(Clock& clock)
    : m_clock(clock)
    , m_state(std::make_shared<State>())
{
}

CertificateManager::~CertificateManager() = default;

void CertificateManager::createEphemeralIdentity()
{
    try {
        std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!key)
            throw std::runtime_error(openSslErrorText().toStdString());
        // Called for its check alone: a key whose public point is not 65-byte uncompressed fails
        // here with publicKeyExtractionFailed before any certificate is built.
        encodedPublicKey(key.get());
        const QByteArray der = buildSelfSignedCertificateDER(key.get(), m_clock.now());
        const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
        // Parsing the DER back proves it is well formed. in must have advanced over every byte, so
        // trailing bytes fail too.
        std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &in, long(der.size())));
        if (!certificate || in != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
            ERR_clear_error();
            throw CertificateError(CertificateError::Kind::certificateCreationFailed);
        }
        // Confirms that the certificate carries this key's public half.
        if (X509_check_private_key(certificate.get(), key.get()) != 1) {
            ERR_clear_error();
            throw CertificateError(CertificateError::Kind::identityNotFound);
        }
        // State changes only once every check has passed, so a failure leaves no partial identity.
        m_state->key = std::move(key);
        m_state->certificate = std::move(certificate);
        m_state->certificateDer = der;
        qCInfo(lcCertificate, "Generated ephemeral TLS identity (in-memory)");
    } catch (const std::exception& e) {
        qCCritical(lcCertificate, "Failed to generate TLS identity: %s",
                   Log::privateUtf8(QString::fromUtf8(e.what())).constData());
    }
}

bool CertificateManager::hasLocalIdentity() const
{
    return bool(m_state->certificate);
}

QByteArray CertificateManager::localCertificate() const
{
    // Empty until createEphemeralIdentity succeeds, since certificateDer is set only then.
    return m_state->certificateDer;
}

QByteArray CertificateManager::buildSelfSignedCertificateDER(EVP_PKEY* privateKey, const QDateTime& now)
{
    const QDateTime notBefore = now.toUTC();
    const QDateTime notAfter = notBefore.addSecs(kValiditySeconds);
    // The same name serves as issuer and subject, which makes the certificate self-signed.
    const QByteArray name = der::name(QStringLiteral("zuvo"), QStringLiteral("zuvo"));
    const QByteArray serial = der::integer(QByteArray(1, '\x01'));
    const QByteArray algorithm = signatureAlgorithm();
    const QByteArray publicKeyInfo = der::subjectPublicKeyInfo(encodedPublicKey(privateKey));
    // Explicit [0] tag holding 2, which X.509 reads as version 3.
    const QByteArray version = der::tag(0xA0, der::integer(QByteArray(1, '\x02')));
    const QByteArray validity = der::sequence(der::utcTime(notBefore) + der::utcTime(notAfter));
    // The to-be-signed sequence in X.509 order: version, serial, algorithm, issuer, validity,
    // subject, key. The signature covers exactly these bytes.
    const QByteArray tbs = der::sequence(version + serial + algorithm + name + validity + name + publicKeyInfo);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    std::size_t signatureLength = 0;
    // With no output buffer, the first EVP_DigestSign only reports the largest length a signature
    // can take.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, privateKey) != 1
        || EVP_DigestSign(context.get(), nullptr, &signatureLength,
                          reinterpret_cast<const unsigned char*>(tbs.constData()), std::size_t(tbs.size()))
            != 1) {
        ERR_clear_error();
        throw CertificateError(CertificateError::Kind::signingFailed);
    }
    QByteArray signature(qsizetype(signatureLength), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureLength,
                       reinterpret_cast<const unsigned char*>(tbs.constData()), std::size_t(tbs.size()))
        != 1) {
        ERR_clear_error();
        throw CertificateError(CertificateError::Kind::signingFailed);
    }
    // The second call stores the real length, which may be smaller, so the buffer is cut to it.
    signature.truncate(qsizetype(signatureLength));
    // The signature goes into a BIT STRING whose leading 0 byte says that no bits are unused.
    return der::sequence(tbs + algorithm + der::tag(0x03, QByteArray(1, '\0') + signature));
}

TlsParameters CertificateManager::makeTLSParameters(bool) const
{
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    // Failing to make a context ends the process.
    if (!context)
        qFatal("Cannot create a TLS context: %s", Log::privateUtf8(QString::fromUtf8(openSslErrorText())).constData());
    // Without an identity the context presents no certificate.
    if (m_state->certificate) {
        SSL_CTX_use_certificate(context, m_state->certificate.get());
        SSL_CTX_use_PrivateKey(context, m_state->key.get());
    }
    // No session is ever resumed: every connection shows its certificate to the verify rule.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context, 0);
    // One hook serves both callbacks. It is deleted only in the context's deleter, after
    // SSL_CTX_free, so no callback ever sees it freed.
    auto* hook = new VerifyHook{m_state};
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Replaces OpenSSL's own chain building and trust checks with the pin-or-capture rule of
    // State::verify.
    SSL_CTX_set_cert_verify_callback(context, verifyCertificate, hook);
    SSL_CTX_set_client_hello_cb(context, onClientHello, hook);
    std::shared_ptr<SSL_CTX> shared(context, [hook](SSL_CTX* c) {
        SSL_CTX_free(c);
        delete hook;
    });
    return TlsParameters(std::move(shared));
}

void CertificateManager::pinRemoteCertificate(const QByteArray& certificate)
{
    // Replaces any earlier pin. From the next handshake on, every context made by this manager
    // accepts only this exact DER.
    m_state->pinned = certificate;
    qCInfo(lcCertificate, "Pinned remote certificate for session");
}

void CertificateManager::discardPinnedCertificate()
{
    // Back to accepting any peer and capturing its leaf.
    m_state->pinned.reset();
    qCInfo(lcCertificate, "Discarded pinned remote certificate");
}

const std::optional<QByteArray>& CertificateManager::pinnedRemoteCertificate() const
{
    return m_state->pinned;
}

const std::optional<QByteArray>& CertificateManager::capturedPeerCertificate() const
{
    return m_state->captured;
}

void CertificateManager::clearCapturedPeerCertificate()
{
    m_state->captured.reset();
}

bool CertificateManager::verifyPeer(const QList<QByteArray>& chain)
{
    // Applies the same rule as the handshake callback, including capturing the leaf while
    // unpinned.
    return m_state->verify(chain);
}

} // namespace zuvo
