/*
 * Checks shortText against one fixed instant, so each case depends only on its offset in seconds.
 * The largest whole unit is named, after "in" for the future and before "ago" for the past.
 */
#include "Platform/RelativeDateFormatter.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(RelativeDateFormatterTest, TheLargestWholeUnitIsNamedOnTheRightSide)
{
    const QDateTime now(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // The cases sit at unit edges: 3,599 s gives 59 min., not 1 hr., and 6 days 23:59:59 stays 6
    // days.
    const Case cases[] = {
        {0, "now"},
        {1, "in 1 sec."},
        {59, "in 59 sec."},
        {3'599, "in 59 min."},
        {86'400, "in 1 day"},
        {6 * 86'400 + 86'399, "in 6 days"},
        {7 * 86'400, "in 1 wk."},
        {45 * 86'400, "in 1 mo."},
        {400 * 86'400, "in 1 yr."},
        {-2 * 86'400, "2 days ago"},
        {-90, "1 min. ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelativeDateFormatter::shortText(now.addSecs(c.seconds), now), QString::fromLatin1(c.text)) << c.seconds;
}

} // namespace
} // namespace zuvo
