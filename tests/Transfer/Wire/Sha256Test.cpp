/*
 * Checks that an incremental Sha256 reports the digest of all bytes given so far, and that asking
 * for it leaves the computation to go on.
 */
#include "Transfer/Wire/Sha256.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(Sha256Test, CurrentDigestIsThatOfTheBytesSoFarAndTheComputationGoesOn)
{
    // 70,000 bytes is 1,093 whole 64-byte blocks and 48 bytes over, so a partial block is pending
    // when the digest is taken.
    const QByteArray first(70'000, 'a');
    const QByteArray second = QByteArrayLiteral("and the rest");
    Sha256 hash;
    EXPECT_EQ(hash.currentHex(), Sha256::hex(QByteArray()));
    hash.update(first);
    EXPECT_EQ(hash.currentHex(), Sha256::hex(first));
    EXPECT_EQ(hash.currentHex(), Sha256::hex(first)) << "taking it twice changes nothing";
    hash.update(second);
    EXPECT_EQ(hash.finishHex(), Sha256::hex(first + second));
}

} // namespace
} // namespace zuvo
