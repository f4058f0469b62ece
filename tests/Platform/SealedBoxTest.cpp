/*
 * Seals plaintexts with the test fixture and opens them under the same key, checking that a nonce
 * and a tag are added to the length. It then checks that a different key or any flipped byte fails
 * authentication. It also checks that data that is too short and a key of the wrong length fail,
 * each with an error kind of its own.
 */
#include "Platform/SealedBox.h"

#include "support/SealFixture.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

const QByteArray kKey(32, '\x5a');

// Returns the kind of the error that open throws. If open returns instead, the test is failed, and
// invalidFormat is returned only so that the function has a value.
SealedBox::Error::Kind openingFails(const QByteArray& combined, const QByteArray& key)
{
    try {
        SealedBox::open(combined, key);
    } catch (const SealedBox::Error& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the box opened";
    return SealedBox::Error::Kind::invalidFormat;
}

TEST(SealedBox, OpensWhatWasSealedUnderTheSameKey)
{
    for (const QByteArray& plain : {QByteArray(), QByteArray("[]"), QByteArray(100'000, 'x')}) {
        const QByteArray combined = test::seal(plain, kKey);
        EXPECT_EQ(combined.size(), plain.size() + SealedBox::kNonceSize + SealedBox::kTagSize);
        EXPECT_EQ(SealedBox::open(combined, kKey), plain);
    }
}

TEST(SealedBox, RefusesOtherKeysChangedDataAndShortData)
{
    using Kind = SealedBox::Error::Kind;
    const QByteArray combined = test::seal("secret items", kKey);
    QByteArray otherKey = kKey;
    otherKey[0] = 'b';
    EXPECT_EQ(openingFails(combined, otherKey), Kind::authenticationFailure);
    // Flipping the first, a middle or the last byte each makes authentication fail.
    for (qsizetype at : {qsizetype(0), qsizetype(14), combined.size() - 1}) {
        QByteArray changed = combined;
        changed[at] = char(changed.at(at) ^ 1);
        EXPECT_EQ(openingFails(changed, kKey), Kind::authenticationFailure) << at;
    }
    EXPECT_EQ(openingFails(combined.left(27), kKey), Kind::invalidFormat);
    EXPECT_EQ(openingFails(combined, kKey.left(16)), Kind::invalidKeySize);
}

} // namespace
} // namespace zuvo
