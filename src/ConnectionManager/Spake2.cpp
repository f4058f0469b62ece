/*
 * Runs one side of a SPAKE2 exchange on P-256 with key confirmation. The constructor reduces w and
 * decodes the fixed mask points. share() or shareWithScalar() sets the secret scalar and produces
 * the masked share. receivePeerShare() checks and unmasks the peer's share, builds the
 * length-prefixed transcript, and derives the session key and both confirmation MACs.
 * verifyPeerConfirmation() must then succeed before sessionKey() releases the key. OpenSSL
 * failures throw Spake2Error, while bad peer input only returns false.
 */
#include "ConnectionManager/Spake2.h"

#include "ConnectionManager/Hkdf.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>

namespace zuvo {

namespace {

// The suite's fixed points, as published (compressed SEC1).
constexpr std::array<std::uint8_t, 33> kM{
    0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
constexpr std::array<std::uint8_t, 33> kN{
    0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

// Put before the caller's aad in the HKDF info that derives the two confirmation keys.
constexpr std::string_view kConfirmationKeysInfo = "ConfirmationKeys";

// The bignum and point deleters clear memory before freeing it, because these objects hold scalars
// and secret points.
struct BnCtxDeleter {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BignumDeleter {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct PointDeleter {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct GroupDeleter {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};

using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;
using PointPtr = std::unique_ptr<EC_POINT, PointDeleter>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupDeleter>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw Spake2Error(what);
}

void wipe(SpakeBytes& bytes)
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

GroupPtr newGroup()
{
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    require(group != nullptr, "P-256 is not available");
    return group;
}

BignumPtr newSecret()
{
    // Allocated from OpenSSL's secure heap when one is set up, and flagged so arithmetic on it
    // takes the constant-time paths.
    BignumPtr bn(BN_secure_new());
    require(bn != nullptr, "allocation failed");
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

PointPtr newPoint(const EC_GROUP* group)
{
    PointPtr point(EC_POINT_new(group));
    require(point != nullptr, "allocation failed");
    return point;
}

// Reads a secret scalar from exactly 32 big-endian bytes and reduces it modulo the order.
BignumPtr scalarFrom(const SpakeBytes& bytes, const BIGNUM* order, BN_CTX* ctx)
{
    require(bytes.size() == Spake2::kScalarSize, "a scalar must be 32 bytes");
    BignumPtr raw = newSecret();
    require(BN_bin2bn(bytes.data(), int(bytes.size()), raw.get()) != nullptr, "scalar conversion failed");
    BignumPtr reduced = newSecret();
    // BN_nnmod always gives a value in [0, order), so any 32 bytes are accepted, and values at or
    // above the order wrap round.
    require(BN_nnmod(reduced.get(), raw.get(), order, ctx) == 1, "scalar reduction failed");
    return reduced;
}

SpakeBytes encodePoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx)
{
    // An uncompressed P-256 point is 65 bytes: a 0x04 tag, then X and Y of 32 bytes each.
    SpakeBytes out(Spake2::kShareSize);
    const size_t written = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx);
    // The point at infinity encodes as one byte; it must never reach the transcript.
    require(written == Spake2::kShareSize, "point encoding failed");
    return out;
}

// The peer's share must be exactly an uncompressed point of the group other than the identity;
// OpenSSL's decoder alone would also take the one-byte identity and compressed or hybrid forms.
PointPtr decodePeerPoint(const EC_GROUP* group, const SpakeBytes& bytes, BN_CTX* ctx)
{
    if (bytes.size() != Spake2::kShareSize || bytes[0] != 0x04)
        return nullptr;
    PointPtr point = newPoint(group);
    if (EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), ctx) != 1)
        return nullptr;
    if (EC_POINT_is_at_infinity(group, point.get()) != 0 || EC_POINT_is_on_curve(group, point.get(), ctx) != 1)
        return nullptr;
    return point;
}

// One secret scalar per EC_POINT_mul call keeps OpenSSL on its constant-time ladder.
PointPtr multiply(const EC_GROUP* group, const EC_POINT* point, const BIGNUM* scalar, BN_CTX* ctx)
{
    PointPtr out = newPoint(group);
    // A null point means the generator, so the same helper computes both x·G and w·M.
    const int ok = point ? EC_POINT_mul(group, out.get(), nullptr, point, scalar, ctx)
                         : EC_POINT_mul(group, out.get(), scalar, nullptr, nullptr, ctx);
    require(ok == 1, "scalar multiplication failed");
    return out;
}

void appendField(SpakeBytes& tt, const SpakeBytes& field)
{
    // Each field is written as its length in 8 little-endian bytes, then its bytes. A 32-byte
    // identity adds 20 00 00 00 00 00 00 00 followed by its 32 bytes, 40 bytes in all.
    std::uint64_t length = field.size();
    for (int i = 0; i < 8; ++i) {
        tt.push_back(std::uint8_t(length & 0xff));
        length >>= 8;
    }
    tt.insert(tt.end(), field.begin(), field.end());
}

SpakeBytes sha256(const SpakeBytes& data)
{
    SpakeBytes out(32);
    unsigned int size = 0;
    require(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) == 1 && size == 32,
            "SHA-256 failed");
    return out;
}

SpakeBytes hmacSha256(const SpakeBytes& key, const SpakeBytes& data)
{
    SpakeBytes out(Spake2::kMacSize);
    size_t size = 0;
    // EVP_Q_mac computes HMAC with SHA-256 in one call, and the result must fill the buffer
    // exactly.
    require(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(), data.size(),
                      out.data(), out.size(), &size) != nullptr
                && size == out.size(),
            "HMAC failed");
    return out;
}

} // namespace

// The state of one run. The scalar is set by the share, the keys and MACs by receivePeerShare, and
// the two flags gate what confirmation() and sessionKey() return.
struct Spake2::State {
    Role role;
    SpakeBytes identityA;
    SpakeBytes identityB;
    SpakeBytes aad;
    BnCtxPtr ctx;
    GroupPtr group;
    const BIGNUM* order = nullptr;
    BignumPtr w;
    PointPtr m;
    PointPtr n;
    BignumPtr scalar;
    SpakeBytes ownShare;
    SpakeBytes ownConfirmation;
    SpakeBytes peerConfirmation;
    SpakeBytes sessionKey;
    bool keysDerived = false;
    bool peerVerified = false;

    // Byte vectors have no clearing deleter, so the derived secrets are wiped here; bignums and
    // points clear themselves.
    ~State()
    {
        wipe(ownConfirmation);
        wipe(peerConfirmation);
        wipe(sessionKey);
    }

    // Own mask point and the peer's.
    const EC_POINT* ownMask() const { return role == Role::A ? m.get() : n.get(); }
    // Party A masks its share with M and unmasks the peer's with N; party B does the reverse.
    const EC_POINT* peerMask() const { return role == Role::A ? n.get() : m.get(); }
};

Spake2::Spake2(Role role, SpakeBytes identityA, SpakeBytes identityB, const SpakeBytes& w, SpakeBytes aad)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.role = role;
    s.identityA = std::move(identityA);
    s.identityB = std::move(identityB);
    s.aad = std::move(aad);
    s.ctx.reset(BN_CTX_secure_new());
    require(s.ctx != nullptr, "allocation failed");
    s.group = newGroup();
    s.order = EC_GROUP_get0_order(s.group.get());
    s.w = scalarFrom(w, s.order, s.ctx.get());
    s.m = newPoint(s.group.get());
    s.n = newPoint(s.group.get());
    require(EC_POINT_oct2point(s.group.get(), s.m.get(), kM.data(), kM.size(), s.ctx.get()) == 1
                && EC_POINT_oct2point(s.group.get(), s.n.get(), kN.data(), kN.size(), s.ctx.get()) == 1,
            "the fixed points do not decode");
}

Spake2::~Spake2() = default;

SpakeBytes Spake2::passwordScalar(std::string_view label, std::string_view password)
{
    // The label and the password are joined with no separator, so a 12-byte label and six digits
    // make 18 bytes to hash.
    SpakeBytes input(label.begin(), label.end());
    input.insert(input.end(), password.begin(), password.end());
    SpakeBytes digest = sha256(input);
    wipe(input);

    BnCtxPtr ctx(BN_CTX_secure_new());
    require(ctx != nullptr, "allocation failed");
    GroupPtr group = newGroup();
    // The digest is reduced modulo the order and written back as 32 big-endian bytes, left-padded
    // with zeros.
    BignumPtr w = scalarFrom(digest, EC_GROUP_get0_order(group.get()), ctx.get());
    wipe(digest);
    SpakeBytes out(kScalarSize);
    require(BN_bn2binpad(w.get(), out.data(), int(out.size())) == int(kScalarSize), "scalar conversion failed");
    return out;
}

SpakeBytes Spake2::share()
{
    State& s = *m_state;
    BignumPtr scalar = newSecret();
    // Draws from the private random source until the scalar is in [1, order). A zero scalar would
    // leave the share as only w times the mask.
    do {
        require(BN_priv_rand_range_ex(scalar.get(), s.order, 0, s.ctx.get()) == 1, "random source failed");
    } while (BN_is_zero(scalar.get()));
    SpakeBytes bytes(kScalarSize);
    require(BN_bn2binpad(scalar.get(), bytes.data(), int(bytes.size())) == int(kScalarSize), "scalar conversion failed");
    SpakeBytes out = shareWithScalar(bytes);
    wipe(bytes);
    return out;
}

SpakeBytes Spake2::shareWithScalar(const SpakeBytes& scalar)
{
    State& s = *m_state;
    // Replaces any earlier scalar, so calling again starts the share over, and only the latest
    // share is used.
    s.scalar = scalarFrom(scalar, s.order, s.ctx.get());
    PointPtr unmasked = multiply(s.group.get(), nullptr, s.scalar.get(), s.ctx.get());
    PointPtr mask = multiply(s.group.get(), s.ownMask(), s.w.get(), s.ctx.get());
    PointPtr masked = newPoint(s.group.get());
    // The share is x·G plus w times this party's own mask point.
    require(EC_POINT_add(s.group.get(), masked.get(), unmasked.get(), mask.get(), s.ctx.get()) == 1, "point addition failed");
    s.ownShare = encodePoint(s.group.get(), masked.get(), s.ctx.get());
    return s.ownShare;
}

bool Spake2::receivePeerShare(const SpakeBytes& peerShare)
{
    State& s = *m_state;
    // Without its own share there is no scalar yet, and once keys are derived the scalar is gone;
    // in both cases the peer's share is refused.
    if (!s.scalar || s.keysDerived)
        return false;
    PointPtr peer = decodePeerPoint(s.group.get(), peerShare, s.ctx.get());
    if (!peer)
        return false;

    PointPtr mask = multiply(s.group.get(), s.peerMask(), s.w.get(), s.ctx.get());
    // Negating w times the peer's mask and adding it removes the mask, which leaves the peer's
    // y·G.
    require(EC_POINT_invert(s.group.get(), mask.get(), s.ctx.get()) == 1, "point negation failed");
    PointPtr unmasked = newPoint(s.group.get());
    require(EC_POINT_add(s.group.get(), unmasked.get(), peer.get(), mask.get(), s.ctx.get()) == 1, "point addition failed");
    // A peer that sent exactly w·M or w·N would make K the identity.
    if (EC_POINT_is_at_infinity(s.group.get(), unmasked.get()) != 0)
        return false;
    PointPtr k = multiply(s.group.get(), unmasked.get(), s.scalar.get(), s.ctx.get());
    if (EC_POINT_is_at_infinity(s.group.get(), k.get()) != 0)
        return false;

    // w is written out as 32 bytes because it also goes into the transcript.
    SpakeBytes kBytes = encodePoint(s.group.get(), k.get(), s.ctx.get());
    SpakeBytes wBytes(kScalarSize);
    require(BN_bn2binpad(s.w.get(), wBytes.data(), int(wBytes.size())) == int(kScalarSize), "scalar conversion failed");

    // The shares go in A's then B's order whatever this party's role, so both parties hash the
    // same transcript.
    const SpakeBytes& shareA = s.role == Role::A ? s.ownShare : peerShare;
    const SpakeBytes& shareB = s.role == Role::A ? peerShare : s.ownShare;
    SpakeBytes tt;
    tt.reserve(6 * 8 + s.identityA.size() + s.identityB.size() + 3 * kShareSize + kScalarSize);
    appendField(tt, s.identityA);
    appendField(tt, s.identityB);
    appendField(tt, shareA);
    appendField(tt, shareB);
    appendField(tt, kBytes);
    appendField(tt, wBytes);
    wipe(kBytes);
    wipe(wBytes);

    SpakeBytes hash = sha256(tt);
    // The first 16 bytes of the hash become the session key; the last 16 become the key the
    // confirmation keys come from.
    SpakeBytes ka(hash.begin() + 16, hash.end());
    s.sessionKey.assign(hash.begin(), hash.begin() + 16);
    wipe(hash);

    // The info is "ConfirmationKeys" followed by the aad with no separator. The inner copy returns
    // the position where the aad starts.
    SpakeBytes info(kConfirmationKeysInfo.size() + s.aad.size());
    std::copy(s.aad.begin(), s.aad.end(),
              std::copy(kConfirmationKeysInfo.begin(), kConfirmationKeysInfo.end(), info.begin()));
    // HKDF with an empty salt gives 32 bytes: the first 16 are A's MAC key and the rest are B's.
    SpakeBytes confirmationKeys = hkdfSha256(ka, {}, info, 32);
    wipe(ka);
    SpakeBytes kcA(confirmationKeys.begin(), confirmationKeys.begin() + 16);
    SpakeBytes kcB(confirmationKeys.begin() + 16, confirmationKeys.end());
    wipe(confirmationKeys);

    // Both MACs are taken over the full transcript; each party sends its own and checks the
    // other's.
    SpakeBytes macA = hmacSha256(kcA, tt);
    SpakeBytes macB = hmacSha256(kcB, tt);
    wipe(kcA);
    wipe(kcB);
    wipe(tt);

    s.ownConfirmation = s.role == Role::A ? std::move(macA) : std::move(macB);
    s.peerConfirmation = s.role == Role::A ? std::move(macB) : std::move(macA);
    wipe(macA);
    wipe(macB);
    // The scalar is used once; a retry needs a new run.
    s.scalar.reset();
    s.keysDerived = true;
    return true;
}

SpakeBytes Spake2::confirmation() const
{
    // Empty until receivePeerShare has succeeded.
    return m_state->keysDerived ? m_state->ownConfirmation : SpakeBytes{};
}

bool Spake2::verifyPeerConfirmation(const SpakeBytes& mac)
{
    State& s = *m_state;
    if (!s.keysDerived || mac.size() != kMacSize)
        return false;
    // CRYPTO_memcmp takes the same time however many bytes match. A later wrong MAC clears an
    // earlier success.
    s.peerVerified = CRYPTO_memcmp(mac.data(), s.peerConfirmation.data(), kMacSize) == 0;
    return s.peerVerified;
}

std::optional<SpakeBytes> Spake2::sessionKey() const
{
    // The key stays withheld until the peer's confirmation has been checked as correct.
    if (!m_state->peerVerified)
        return std::nullopt;
    return m_state->sessionKey;
}

} // namespace zuvo
