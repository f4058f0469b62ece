/*
 * Tests the Spake2 exchange in two ways: by reproducing fixed vectors from chosen scalars, and by
 * running random exchanges built by makePairingSpake2 from a pairing code and two certificate
 * fingerprints. Every run follows one order: share or shareWithScalar, receivePeerShare with the
 * other side's share, confirmation, then verifyPeerConfirmation, after which sessionKey holds a
 * value. The negative tests feed in malformed shares and confirmations and check that no
 * confirmation or key results.
 */
#include "ConnectionManager/PairingSpake.h"
#include "ConnectionManager/Spake2.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <ostream>
#include <string>

namespace zuvo {
namespace {

// Parses each pair of characters as one base-16 byte; a trailing unpaired character is dropped.
SpakeBytes hex(std::string_view text)
{
    SpakeBytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Takes the text's characters as raw bytes with no terminator, so an empty identity is zero bytes.
SpakeBytes ascii(std::string_view text)
{
    return SpakeBytes(text.begin(), text.end());
}

// One vector: the two identities, the password scalar w, the private scalars x and y, the shares
// pA and pB, the key ke and both confirmations. Every field except the identities is in hex.
struct Vector {
    const char* name;
    std::string_view a, b;
    std::string_view w, x, y, pA, pB, ke, confA, confB;
};

// The four P-256 vectors of RFC 9382, Appendix B.
const Vector kVectors[] = {
    {"server_client", "server", "client",
     "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69",
     "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"empty_client", "", "client",
     "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441ecfa9d4a9485720e918a",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f696048050ca66ca5f8cc7fc",
     "642f05c473c2cd79909f9a841e2f30a7",
     "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server_empty", "server", "",
     "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b48bfd7879aefd0f2cea6009763b0",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086f39ba0f31a9661bd34db",
     "005184ff460da2ce59062c87733c299c",
     "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"empty_empty", "", "",
     "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9f44bc98f585634b46d66",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba35b043c3dcb46adf6f58d",
     "fc6374762ba5cf11f4b2caa08b2cd1b9",
     "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

// Lets GoogleTest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const Vector& vector, std::ostream* out)
{
    *out << vector.name;
}

class Spake2VectorTest : public ::testing::TestWithParam<Vector> {};

// Both parties, run from the vector's scalars, reproduce every transmitted value and the key;
// a wrong step anywhere in K, the transcript or the key schedule changes the MACs.
TEST_P(Spake2VectorTest, BothPartiesReproduceTheVector)
{
    const Vector& v = GetParam();
    // Both sides get the same identities and w in the same order and differ only by role. The last
    // argument is left empty, unlike in the project's use further down.
    Spake2 a(Spake2::Role::A, ascii(v.a), ascii(v.b), hex(v.w), {});
    Spake2 b(Spake2::Role::B, ascii(v.a), ascii(v.b), hex(v.w), {});

    // shareWithScalar uses the vector's scalar in place of a random one, so the shares must match
    // byte for byte.
    EXPECT_EQ(a.shareWithScalar(hex(v.x)), hex(v.pA));
    EXPECT_EQ(b.shareWithScalar(hex(v.y)), hex(v.pB));
    // Each side takes the other's share; only after that can a confirmation be computed.
    ASSERT_TRUE(a.receivePeerShare(hex(v.pB)));
    ASSERT_TRUE(b.receivePeerShare(hex(v.pA)));

    EXPECT_EQ(a.confirmation(), hex(v.confA));
    EXPECT_EQ(b.confirmation(), hex(v.confB));
    // sessionKey stays empty until verifyPeerConfirmation succeeds.
    EXPECT_FALSE(a.sessionKey()) << "no key before the peer's confirmation is checked";
    EXPECT_TRUE(a.verifyPeerConfirmation(hex(v.confB)));
    EXPECT_TRUE(b.verifyPeerConfirmation(hex(v.confA)));
    EXPECT_EQ(a.sessionKey(), hex(v.ke));
    EXPECT_EQ(b.sessionKey(), hex(v.ke));
}

// The lambda names each instance after its vector. Those names use only letters and underscores,
// as test names require.
INSTANTIATE_TEST_SUITE_P(Rfc9382, Spake2VectorTest, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

SpakeBytes sha256(std::string_view text)
{
    // SHA256 writes 32 bytes into the buffer, which is why it is sized in advance.
    SpakeBytes out(32);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

// The project's own use: w from the code with the protocol label, the certificate fingerprints
// as identities and the label as additional data. Expected values come from an independent
// implementation of the curve arithmetic.
TEST(PairingSpake2Test, KnownAnswerForTheProjectsPasswordAndAdditionalData)
{
    // The password scalar depends on both the protocol label and the code. Checking it first
    // separates an error in deriving w from an error in the curve steps.
    EXPECT_EQ(Spake2::passwordScalar(kPairingProtocolLabel, "042917"),
              hex("7f30b2e55c1cdc46d1cebb0ea63530bf407997302ed30d7f6ce05470a5ad6143"));

    const SpakeBytes fpD = sha256("destination certificate");
    const SpakeBytes fpS = sha256("source certificate");
    // Role A is the destination and role B the source. Both are given the fingerprints in the same
    // destination-then-source order.
    auto destination = makePairingSpake2(Spake2::Role::A, "042917", fpD, fpS);
    auto source = makePairingSpake2(Spake2::Role::B, "042917", fpD, fpS);
    // Fixed scalars make the shares, the confirmations and the key reproducible known answers.
    const SpakeBytes pA = destination->shareWithScalar(hex("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"));
    const SpakeBytes pB = source->shareWithScalar(hex("a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa"));
    EXPECT_EQ(pA, hex("04fe989aacdfb4b395b93713f3634bfa3ad5c1b8d162c54b51a42abf54531c87318ee5451e2c1a0809a0e8bd295f67c12f691487c6277f003196bcbbc11e608d60"));
    EXPECT_EQ(pB, hex("047ac06aba05b087ba8b48e7bad96a0d289304c30fa703d0a2d9319b397b5d7f99faff5d5bc5fc49fb9dab0e1fab0736698b7a5fc98b963d5296710547e877d73b"));
    ASSERT_TRUE(destination->receivePeerShare(pB));
    ASSERT_TRUE(source->receivePeerShare(pA));
    EXPECT_EQ(destination->confirmation(), hex("3977734710f322b206184a5b64701cd5250e3b0cda41bb8587d81ee59e775923"));
    EXPECT_EQ(source->confirmation(), hex("8fbb9b2d5d5452c55a6f77414e2608076507a8968f2158abd1e4c7199d70ded7"));
    // Each side verifies the other's confirmation before sessionKey is read.
    EXPECT_TRUE(source->verifyPeerConfirmation(destination->confirmation()));
    EXPECT_TRUE(destination->verifyPeerConfirmation(source->confirmation()));
    // The key from the project's construction is 16 bytes long.
    EXPECT_EQ(destination->sessionKey(), hex("a0610a8a332763f2eea81a5f7ab254e7"));
}

// Holds both ends of one exchange, so a test can drive them in turn.
struct PakePair {
    std::unique_ptr<Spake2> destination;
    std::unique_ptr<Spake2> source;
};

// Builds a destination and a source from their codes. By default both sides get the same
// fingerprints, which are hashes of short fixed strings.
PakePair freshRun(std::string_view destinationCode, std::string_view sourceCode,
             const SpakeBytes& fpD = sha256("d"), const SpakeBytes& fpS = sha256("s"))
{
    return {makePairingSpake2(Spake2::Role::A, destinationCode, fpD, fpS),
            makePairingSpake2(Spake2::Role::B, sourceCode, fpD, fpS)};
}

TEST(PairingSpake2Test, RandomRunsAgreeOnlyOnTheSameCodeAndTheSameCertificates)
{
    // destinationSeesSource is the source fingerprint given to the destination. A different value
    // models a relay that presents another certificate.
    struct Case {
        const char* what;
        std::string_view destinationCode, sourceCode;
        SpakeBytes destinationSeesSource;
        bool agree;
    } cases[] = {
        {"same code", "123456", "123456", sha256("s"), true},
        {"one digit differs", "123457", "123456", sha256("s"), false},
        {"relay: another source certificate", "123456", "123456", sha256("relay"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto destination = makePairingSpake2(Spake2::Role::A, c.destinationCode, sha256("d"), c.destinationSeesSource);
        auto source = makePairingSpake2(Spake2::Role::B, c.sourceCode, sha256("d"), sha256("s"));
        const SpakeBytes pA = destination->share();
        const SpakeBytes pB = source->share();
        // Shares are accepted even when the codes differ; a mismatch shows only when the
        // confirmations are checked.
        ASSERT_TRUE(source->receivePeerShare(pA));
        ASSERT_TRUE(destination->receivePeerShare(pB));
        EXPECT_EQ(destination->verifyPeerConfirmation(source->confirmation()), c.agree);
        EXPECT_EQ(source->verifyPeerConfirmation(destination->confirmation()), c.agree);
        // A key exists exactly when the two confirmations agree.
        EXPECT_EQ(destination->sessionKey().has_value(), c.agree);
    }
}

TEST(PairingSpake2Test, FreshScalarsGiveFreshShares)
{
    PakePair first = freshRun("123456", "123456");
    PakePair second = freshRun("123456", "123456");
    // Two runs with the same code and fingerprints must still produce different shares.
    EXPECT_NE(first.destination->share(), second.destination->share());
}

// Everything a peer could send in place of a valid share is refused before any key exists.
TEST(PairingSpake2Test, InvalidPeerSharesAreRefused)
{
    // w is the first vector's password scalar, and wN is the share that would make K the identity
    // under that w.
    const std::string_view w = "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f";
    const std::string_view validB =
        "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7";
    // w·N of vector 1 (its own w): the share that would make K the identity.
    const std::string_view wN =
        "04012f3c32af2c3dd3ffc98c81bfb37d262ebafc3f71065def69da12e369d8778c9a6af8cbf8eb3b6a0fa1035586bd7de73bbce56dfe2ef94fabc045a8dcc356b1";
    // Flips the lowest bit of the last coordinate byte, so the point lies off the curve.
    SpakeBytes offCurve = hex(validB);
    offCurve.back() ^= 0x01;
    SpakeBytes hybrid = hex(validB);
    // Changing the prefix to 0x07 keeps the length but marks the hybrid encoding.
    hybrid[0] = 0x07;
    // 65 bytes with an uncompressed prefix and every coordinate byte set to 0xff, so the
    // coordinates exceed the field prime.
    SpakeBytes fieldOverflow(65, 0xff);
    fieldOverflow[0] = 0x04;

    struct Case {
        const char* what;
        SpakeBytes share;
    } cases[] = {
        {"empty", {}},
        {"the one-byte identity", {0x00}},
        {"compressed form", hex("0306557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d0")},
        {"hybrid form", hybrid},
        {"off the curve", offCurve},
        {"coordinates above the field prime", fieldOverflow},
        {"exactly w*N", hex(wN)},
        {"too long", [&] { SpakeBytes b = hex(validB); b.push_back(0); return b; }()},
    };
    // Each case gets a fresh run that has already produced its own share.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spake2 a(Spake2::Role::A, ascii("server"), ascii("client"), hex(w), {});
        a.share();
        // A refused share leaves no confirmation, and any confirmation offered afterwards fails.
        EXPECT_FALSE(a.receivePeerShare(c.share));
        EXPECT_TRUE(a.confirmation().empty());
        EXPECT_FALSE(a.verifyPeerConfirmation(SpakeBytes(32, 0)));
    }
}

TEST(PairingSpake2Test, ConfirmationsOfTheWrongLengthOrContentFail)
{
    PakePair run = freshRun("123456", "123456");
    const SpakeBytes pA = run.destination->share();
    const SpakeBytes pB = run.source->share();
    ASSERT_TRUE(run.source->receivePeerShare(pA));
    ASSERT_TRUE(run.destination->receivePeerShare(pB));
    // A second peer share in the same run is refused, even when it is the same bytes.
    EXPECT_FALSE(run.destination->receivePeerShare(pB)) << "a run takes one peer share";

    const SpakeBytes good = run.source->confirmation();
    SpakeBytes flipped = good;
    // Confirmations are 32 bytes. The variants change the last byte, drop it, add one more, or
    // send nothing.
    flipped[31] ^= 0x01;
    const SpakeBytes truncated(good.begin(), good.end() - 1);
    SpakeBytes extended = good;
    extended.push_back(0);
    for (const SpakeBytes& bad : {flipped, truncated, extended, SpakeBytes{}})
        EXPECT_FALSE(run.destination->verifyPeerConfirmation(bad));
    // Four failed verifications produce no key, yet they do not stop the correct confirmation from
    // verifying next.
    EXPECT_FALSE(run.destination->sessionKey());
    EXPECT_TRUE(run.destination->verifyPeerConfirmation(good));
}

} // namespace
} // namespace zuvo
