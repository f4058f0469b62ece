/*
 * Checks the DER helpers against fixed hex expectations: length prefixes in short and long form,
 * object identifiers packed in base 128, integers, names and UTC times.
 */
#include "ConnectionManager/DerEncoding.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <stdexcept>

namespace zuvo {
namespace {

TEST(DerEncoding, Lengths)
{
    // Below 128 a length is a single byte; from 128 on it is 0x81 or 0x82 followed by one or two
    // big-endian bytes, so 256 becomes 82 01 00.
    const std::pair<std::size_t, QByteArray> cases[] = {
        {0, QByteArray::fromHex("00")},       {127, QByteArray::fromHex("7f")},
        {128, QByteArray::fromHex("8180")},   {255, QByteArray::fromHex("81ff")},
        {256, QByteArray::fromHex("820100")}, {65535, QByteArray::fromHex("82ffff")},
    };
    for (const auto& [count, bytes] : cases) {
        EXPECT_EQ(der::length(count), bytes) << count;
        // A tagged element must be the tag byte, then the same prefix der::length gives, then the
        // content, so 256 bytes of content make 1 + 3 + 256 bytes.
        const QByteArray element = der::tag(0x04, QByteArray(qsizetype(count), 'x'));
        EXPECT_EQ(element.size(), 1 + bytes.size() + qsizetype(count));
        EXPECT_EQ(element.mid(1, bytes.size()), bytes);
    }
    // 65536 would need three length bytes, which der::length refuses by throwing.
    EXPECT_THROW(der::length(65536), std::length_error);
}

TEST(DerEncoding, ObjectIdentifiers)
{
    EXPECT_EQ(der::objectIdentifier({1, 2, 840, 10045, 4, 3, 2}), QByteArray::fromHex("06082a8648ce3d040302"));
    EXPECT_EQ(der::objectIdentifier({1, 2, 840, 10045, 2, 1}), QByteArray::fromHex("06072a8648ce3d0201"));
    EXPECT_EQ(der::objectIdentifier({1, 2, 840, 10045, 3, 1, 7}), QByteArray::fromHex("06082a8648ce3d030107"));
    EXPECT_EQ(der::objectIdentifier({2, 5, 4, 10}), QByteArray::fromHex("060355040a"));
    // An arc of 128 or more is split into base-128 groups with the high bit set on all but the
    // last: 0x86 0x48 is 6 × 128 + 72 = 840, and 0xce 0x3d is 78 × 128 + 61 = 10045.
    EXPECT_EQ(der::objectIdentifier({1, 2, 840}).right(2), QByteArray::fromHex("8648"));
    EXPECT_EQ(der::objectIdentifier({1, 2, 10045}).right(2), QByteArray::fromHex("ce3d"));
    // A lone first arc gives an identifier with an empty body, tag 06 and length 00.
    EXPECT_EQ(der::objectIdentifier({1}), QByteArray::fromHex("0600"));
}

TEST(DerEncoding, IntegersNamesAndTimes)
{
    EXPECT_EQ(der::integer(QByteArray::fromHex("01")), QByteArray::fromHex("020101"));
    // 0x80 has its top bit set, so a leading zero byte is added to keep the integer positive.
    EXPECT_EQ(der::integer(QByteArray::fromHex("80")), QByteArray::fromHex("02020080"));
    const QByteArray name = der::name(QStringLiteral("zuvo"), QStringLiteral("zuvo"));
    EXPECT_EQ(name, QByteArray::fromHex("301e310d300b06035504030c047a75766f310d300b060355040a0c047a75766f"));
    const QDateTime time(QDate(2031, 12, 5), QTime(7, 8, 9, 999), QTimeZone(3600));
    // The time is one hour east of UTC, so 07:08:09 becomes 060809Z; the milliseconds are dropped,
    // and the prefix is tag 0x17 with a length of thirteen.
    EXPECT_EQ(der::utcTime(time), QByteArray("\x17\x0d") + "311205060809Z");
}

} // namespace
} // namespace zuvo
