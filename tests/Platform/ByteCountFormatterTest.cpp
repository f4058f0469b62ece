/*
 * Tests ByteCountFormatter::string against a table of sizes in the default units and with a mask
 * of allowed units.
 */
#include "Platform/ByteCountFormatter.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(ByteCountFormatter, DecimalFileSizes)
{
    // Units step by 1000, not 1024, so 1,048,576 reads as 1 MB; kilobytes round to whole numbers
    // (1499 to 1, 1500 to 2), larger units show up to three significant digits (1,234,567,890 to
    // 1.23 GB), and 999,999 rounds up into the next unit.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {0, "0 KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'500'000, "1.5 MB"},
        {1'048'576, "1 MB"},
        {2'000'000'000, "2 GB"},
        {1'234'567'890, "1.23 GB"},
        {48'200'000'000, "48.2 GB"},
        {1'500'000'000'000, "1.5 TB"},
        {-1500, "-2 KB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ByteCountFormatter::string(bytes).toStdString(), text) << bytes;
}

TEST(ByteCountFormatter, AllowedUnitsLimitTheChoice)
{
    const unsigned mbAndGb = ByteCountFormatter::MB | ByteCountFormatter::GB;
    EXPECT_EQ(ByteCountFormatter::string(500'000, mbAndGb), QStringLiteral("0.5 MB"));
    EXPECT_EQ(ByteCountFormatter::string(12'300'000, mbAndGb), QStringLiteral("12.3 MB"));
    // With no larger unit allowed, the largest allowed one takes any amount: 3 TB reads as 3000
    // GB.
    EXPECT_EQ(ByteCountFormatter::string(3'000'000'000'000, mbAndGb), QStringLiteral("3000 GB"));
    // Zero reads in the smallest unit allowed, and in kilobytes rather than bytes when both are.
    EXPECT_EQ(ByteCountFormatter::string(0, mbAndGb), QStringLiteral("0 MB"));
    EXPECT_EQ(ByteCountFormatter::string(0, ByteCountFormatter::Bytes), QStringLiteral("0 bytes"));
    EXPECT_EQ(ByteCountFormatter::string(0, ByteCountFormatter::Bytes | ByteCountFormatter::KB), QStringLiteral("0 KB"));
}

} // namespace
} // namespace zuvo
