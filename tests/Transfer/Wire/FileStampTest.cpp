/*
 * Tests FileStamp, which writes a file's on-disk state as a colon-separated text, reads that text
 * back, and reads a stamp for a path on disk. The parser accepts only the exact form the writer
 * produces.
 */
#include "Transfer/Wire/FileStamp.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

namespace zuvo {
namespace {

TEST(FileStamp, ReadsBackWhatItWritesAndNothingOfAnotherForm)
{
    const DiskState state{2049, 131'072, 5'000'000'000, 1'736'000'000, 7};
    // The text puts the size first, then the seconds and a nine-digit nanosecond part (7 becomes
    // "000000007"), then the first two DiskState fields.
    EXPECT_EQ(FileStamp::text(state), QStringLiteral("5000000000:1736000000.000000007:2049:131072"));
    EXPECT_EQ(FileStamp::parse(FileStamp::text(state)), state);
    // Rejected forms include a wrong field count, nanoseconds that are not exactly nine digits,
    // signs on unsigned fields, a leading "+", whitespace or a newline, an empty field, and values
    // beyond the 64-bit signed or unsigned ranges.
    for (const char* other : {"", "5:1.000000007:2049", "5:1.7:2049:1", "-5:1.000000007:2049:1", "x:1.000000007:2:1",
                              "5:1.000000007:2049:1:9", "5:1.000000007:2049:123456789012345678901",
                              "5:1.000000007:2049:1\n", "5:1.2.000000007:2049:1", "5:-.000000007:2049:1",
                              "+5:1.000000007:2049:1", " 5:1.000000007:2049:1", "5:1.000000007:2049:1 ",
                              "5:1.0000000070:2049:1", "5:1:000000007:2049:1", "5:1.000000007::1",
                              "99999999999999999999:1.000000007:2049:1", "9223372036854775808:1.000000007:2049:1",
                              "5:-9223372036854775809.000000007:2049:1", "5:1.000000007:18446744073709551616:1"}) {
        EXPECT_FALSE(FileStamp::parse(QString::fromLatin1(other))) << other;
    }
    // Digits of another script are not read as numbers.
    EXPECT_FALSE(FileStamp::parse(QStringLiteral("5:1.000000007:2049:\u0661")));
    // Negative seconds and the largest nanosecond value, 999,999,999, also round trip.
    const DiskState before{1, 2, 0, -1'736'000'000, 999'999'999};
    EXPECT_EQ(FileStamp::parse(FileStamp::text(before)), before);
    // The ends of each field's range.
    const DiskState largest{~std::uint64_t(0), ~std::uint64_t(0), std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min(), 0};
    EXPECT_EQ(FileStamp::parse(FileStamp::text(largest)), largest);
}

// A file is known by what it is now: a rewrite or a replacement makes another stamp, a link or a
// folder none.
TEST(FileStamp, TellsARegularFileOnlyAndChangesWithIt)
{
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("a.txt"), "first");
    const std::optional<DiskState> first = FileStamp::of(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 5);
    EXPECT_EQ(FileStamp::of(path), first);

    const QString replacement = dir.write(QStringLiteral("b.txt"), "other");
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_NE(FileStamp::of(path), first) << "another file, though of the same size";

    // The link points at "b.txt", which the rename above has already moved away.
    ASSERT_EQ(::symlink("b.txt", QFile::encodeName(dir.file(QStringLiteral("link"))).constData()), 0);
    EXPECT_FALSE(FileStamp::of(dir.file(QStringLiteral("link"))));
    EXPECT_FALSE(FileStamp::of(dir.mkdir(QStringLiteral("folder"))));
    EXPECT_FALSE(FileStamp::of(dir.file(QStringLiteral("gone"))));
}

} // namespace
} // namespace zuvo
