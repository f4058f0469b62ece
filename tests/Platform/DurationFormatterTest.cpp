/*
 * Tests DurationFormatter::abbreviated with unit masks and a cap on how many units appear, and
 * that it gives nothing for negative, not-a-number or infinite seconds or an empty unit mask.
 */
#include "Platform/DurationFormatter.h"

#include <gtest/gtest.h>

#include <limits>

namespace zuvo {
namespace {

TEST(DurationFormatter, AbbreviatedUnitsLargestFirst)
{
    const unsigned hoursMinutes = DurationFormatter::Hours | DurationFormatter::Minutes;
    const unsigned all = hoursMinutes | DurationFormatter::Seconds;
    struct Case {
        double seconds;
        unsigned units;
        int maximum;
        const char* text;
    };
    // Parts truncate rather than round (119 s is 1m, 59.9 s is 0m). A zero part is left out but
    // still uses up the cap: 3605 s with cap 2 is 1h, with cap 3 is 1h 5s. Cap 0 allows every
    // unit, and the largest allowed unit takes any size, as 100h.
    const std::vector<Case> cases = {
        {60, hoursMinutes, 2, "1m"},
        {119, hoursMinutes, 2, "1m"},
        {2'500, hoursMinutes, 2, "41m"},
        {3'600, hoursMinutes, 2, "1h"},
        {10'000, hoursMinutes, 2, "2h 46m"},
        {30'000, hoursMinutes, 2, "8h 20m"},
        {360'000, hoursMinutes, 2, "100h"},
        {0, hoursMinutes, 2, "0m"},
        {59.9, hoursMinutes, 2, "0m"},
        {0, all, 2, "0s"},
        {65, all, 2, "1m 5s"},
        {3'725, all, 2, "1h 2m"},
        {3'725, all, 0, "1h 2m 5s"},
        {3'605, all, 2, "1h"},
        {3'605, all, 3, "1h 5s"},
        {45, all, 1, "45s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationFormatter::abbreviated(c.seconds, c.units, c.maximum), QString::fromLatin1(c.text))
            << c.seconds << " units " << c.units << " max " << c.maximum;
}

TEST(DurationFormatter, GivesNothingForWhatIsNoDuration)
{
    EXPECT_FALSE(DurationFormatter::abbreviated(-1, DurationFormatter::Minutes, 2));
    EXPECT_FALSE(DurationFormatter::abbreviated(std::numeric_limits<double>::quiet_NaN(), DurationFormatter::Minutes, 2));
    EXPECT_FALSE(DurationFormatter::abbreviated(std::numeric_limits<double>::infinity(), DurationFormatter::Minutes, 2));
    EXPECT_FALSE(DurationFormatter::abbreviated(60, 0, 2));
}

} // namespace
} // namespace zuvo
