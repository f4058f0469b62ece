/*
 * Checks a map that iterates in the order keys were first inserted, with std::map-like lookups,
 * and whose equality depends on order.
 */
#include "Platform/InsertionOrderedMap.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo {
namespace {

// Joins the keys in iteration order, so a single string shows the order.
QString keysOf(const InsertionOrderedMap<QString, int>& map)
{
    QString keys;
    for (const auto& [key, value] : map)
        keys += key;
    return keys;
}

TEST(InsertionOrderedMap, IteratesInFirstInsertionOrderAndKeepsAReplacedKeyInPlace)
{
    InsertionOrderedMap<QString, int> map;
    map[QStringLiteral("c")] = 1;
    map[QStringLiteral("a")] = 2;
    map[QStringLiteral("b")] = 3;
    // Reassigning "a" changes its value but keeps its first position, so the order stays "cab" and
    // not "cba".
    map[QStringLiteral("a")] = 4;
    EXPECT_EQ(keysOf(map), QStringLiteral("cab"));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(QStringLiteral("a")), 4);
    EXPECT_EQ(map.count(QStringLiteral("b")), 1u);
    EXPECT_EQ(map.find(QStringLiteral("z")), map.end());
    // A missing key gives end() from find and an out_of_range exception from at.
    EXPECT_THROW(map.at(QStringLiteral("z")), std::out_of_range);

    // A duplicate key in the list: the later value (3) wins, but "x" keeps its first place, giving
    // "xy".
    const InsertionOrderedMap<QString, int> listed{{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2},
                                                   {QStringLiteral("x"), 3}};
    EXPECT_EQ(keysOf(listed), QStringLiteral("xy"));
    EXPECT_EQ(listed.at(QStringLiteral("x")), 3);
}

TEST(InsertionOrderedMap, EqualOnlyWithTheSameEntriesInTheSameOrder)
{
    const InsertionOrderedMap<QString, int> ab{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    const InsertionOrderedMap<QString, int> ba{{QStringLiteral("b"), 2}, {QStringLiteral("a"), 1}};
    EXPECT_EQ(ab, (InsertionOrderedMap<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}));
    // The same entries in a different order are not equal.
    EXPECT_NE(ab, ba);
    EXPECT_NE(ab, (InsertionOrderedMap<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 3}}));
}

} // namespace
} // namespace zuvo
