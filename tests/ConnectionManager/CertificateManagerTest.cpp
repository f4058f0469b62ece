/*
 * Tests the certificate manager: that its ephemeral identity is a self-signed certificate with a
 * fixed DER layout, that the system openssl tool reads it, and that each identity has its own key.
 * A further test checks how verifyPeer pins and captures peer certificates, and the last checks
 * the texts of certificate errors. The helpers parse DER into an owned OpenSSL certificate and
 * read single name entries from it.
 */
#include "ConnectionManager/CertificateError.h"
#include "ConnectionManager/CertificateManager.h"
#include "Platform/ProcessRunner.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QTimeZone>

#include <memory>

namespace zuvo {
namespace {

// Lets unique_ptr release an X509 with X509_free, so a failed assertion after parsing does not
// leak the certificate.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Free> parse(const QByteArray& der)
{
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves `in` past the bytes it consumed, so the check below flags any bytes left
    // after the certificate.
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &in, long(der.size())));
    EXPECT_EQ(in, reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) << "trailing bytes";
    return certificate;
}

QString nameEntry(X509_NAME* name, int nid)
{
    // The zeroed 64-byte buffer limits the text read; a longer entry would come back cut short and
    // fail the comparison.
    char text[64] = {};
    X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
    return QString::fromUtf8(text);
}

TEST(CertificateManager, CertificateHasTheFixedLayout)
{
    test::FakeClock clock;
    // The milliseconds here are not expected in notBefore below, which holds whole seconds only.
    clock.setNow(QDateTime(QDate(2030, 2, 3), QTime(4, 5, 6, 700), QTimeZone::utc()));
    CertificateManager manager(clock);
    manager.createEphemeralIdentity();
    ASSERT_TRUE(manager.hasLocalIdentity());
    const QByteArray der = manager.localCertificate();

    EXPECT_EQ(der.left(3), QByteArray::fromHex("308201"));
    // The signature's two integers take 31 to 33 bytes each in DER.
    EXPECT_GE(der.size(), 297);
    EXPECT_LE(der.size(), 301);
    // The tbsCertificate starts at offset 4, with 3 header bytes plus its 207 content bytes; that
    // makes 210, so offset 4 + 210 below is the first byte after it.
    EXPECT_EQ(der.mid(4, 3), QByteArray::fromHex("3081cf")) << "tbsCertificate of 207 content bytes";
    EXPECT_EQ(der.mid(7, 5), QByteArray::fromHex("a003020102"));
    EXPECT_EQ(der.mid(12, 3), QByteArray::fromHex("020101"));
    EXPECT_EQ(der.mid(4 + 210, 12), QByteArray::fromHex("300a06082a8648ce3d040302"));

    auto certificate = parse(der);
    ASSERT_TRUE(certificate);
    // X509_get_version counts from zero, so 2 means a version 3 certificate.
    EXPECT_EQ(X509_get_version(certificate.get()), 2) << "version 3";
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(certificate.get())), 1);
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);
    for (X509_NAME* name : {X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())}) {
        EXPECT_EQ(nameEntry(name, NID_commonName), QStringLiteral("zuvo"));
        EXPECT_EQ(nameEntry(name, NID_organizationName), QStringLiteral("zuvo"));
    }
    int days = 0, seconds = 0;
    // ASN1_TIME_diff returns 1 on success and splits the span into days and leftover seconds.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    // 365 days × 86400 seconds = 31,536,000, so the certificate is valid for exactly one such year
    // from the clock's time.
    EXPECT_EQ(days * 86400 + seconds, 31'536'000);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notBefore(certificate.get()))),
                         ASN1_STRING_length(X509_get0_notBefore(certificate.get()))),
              "300203040506Z");
    // The get0 accessor does not transfer ownership, so the key is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_verify(certificate.get(), key), 1) << "self-signed with its own key";
}

TEST(CertificateManager, OpensslReadsTheDumpedCertificate)
{
    // Default-constructed, unlike the test above that passes a fake clock.
    CertificateManager manager;
    manager.createEphemeralIdentity();
    test::TempDir dir;
    dir.write("peer.der", manager.localCertificate());
    // Needs the openssl binary at this path; if it fails or rejects the file, the assertion below
    // fails.
    const auto text = ProcessRunner::run("/usr/bin/openssl",
                                         {"x509", "-inform", "DER", "-noout", "-text", "-in", dir.file("peer.der")});
    ASSERT_TRUE(text) << "openssl refused the certificate";
    const QString out = *text;
    EXPECT_TRUE(out.contains("Version: 3 (0x2)")) << out.toStdString();
    EXPECT_TRUE(out.contains("Serial Number: 1 (0x1)"));
    EXPECT_TRUE(out.contains("Issuer: CN = zuvo, O = zuvo"));
    EXPECT_TRUE(out.contains("Subject: CN = zuvo, O = zuvo"));
    EXPECT_TRUE(out.contains("ecdsa-with-SHA256"));
    EXPECT_TRUE(out.contains("prime256v1"));
    EXPECT_FALSE(out.contains("X509v3 extensions"));
}

TEST(CertificateManager, EachIdentityHasItsOwnKey)
{
    CertificateManager first, second;
    first.createEphemeralIdentity();
    second.createEphemeralIdentity();
    ASSERT_TRUE(first.hasLocalIdentity() && second.hasLocalIdentity());
    EXPECT_NE(first.localCertificate(), second.localCertificate());
    auto a = parse(first.localCertificate());
    auto b = parse(second.localCertificate());
    // EVP_PKEY_eq returns 1 only for equal keys, so both "different" and "cannot compare" pass.
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(a.get()), X509_get0_pubkey(b.get())), 1);
}

TEST(CertificateManager, VerifyRule)
{
    CertificateManager manager;
    // Arbitrary bytes, not a parseable certificate: the checks below compare bytes only.
    const QByteArray leaf = QByteArray::fromHex("3082010a01");
    QByteArray oneByteOff = leaf;
    oneByteOff[4] = '\x02';

    // An empty chain is accepted while nothing is pinned, and it captures nothing.
    EXPECT_TRUE(manager.verifyPeer({})) << "nothing pinned: a peer without a certificate is accepted";
    EXPECT_FALSE(manager.capturedPeerCertificate());
    // Only the chain's first element is captured; the trailing "issuer" entry plays no part.
    EXPECT_TRUE(manager.verifyPeer({leaf, "issuer"}));
    EXPECT_EQ(manager.capturedPeerCertificate(), leaf) << "the leaf is captured";
    EXPECT_TRUE(manager.verifyPeer({oneByteOff}));
    EXPECT_EQ(manager.capturedPeerCertificate(), oneByteOff) << "a later handshake replaces the capture";

    manager.pinRemoteCertificate(leaf);
    EXPECT_EQ(manager.pinnedRemoteCertificate(), leaf);
    EXPECT_TRUE(manager.verifyPeer({leaf}));
    // Once pinned, a single differing byte is refused, and so is an empty chain.
    EXPECT_FALSE(manager.verifyPeer({oneByteOff}));
    EXPECT_FALSE(manager.verifyPeer({}));
    EXPECT_EQ(manager.capturedPeerCertificate(), oneByteOff) << "nothing is captured while pinned";

    manager.discardPinnedCertificate();
    EXPECT_FALSE(manager.pinnedRemoteCertificate());
    EXPECT_EQ(manager.capturedPeerCertificate(), oneByteOff) << "discarding the pin keeps the capture";
    EXPECT_TRUE(manager.verifyPeer({leaf}));
    EXPECT_EQ(manager.capturedPeerCertificate(), leaf);
    manager.clearCapturedPeerCertificate();
    EXPECT_FALSE(manager.capturedPeerCertificate());
}

TEST(CertificateError, Texts)
{
    using K = CertificateError::Kind;
    EXPECT_STREQ(CertificateError(K::publicKeyExtractionFailed).what(), "Could not extract public key");
    EXPECT_STREQ(CertificateError(K::certificateCreationFailed).what(), "Could not create certificate");
    EXPECT_STREQ(CertificateError(K::identityNotFound).what(), "Could not find identity");
    EXPECT_STREQ(CertificateError(K::signingFailed).what(), "Could not sign certificate");
}

} // namespace
} // namespace zuvo
