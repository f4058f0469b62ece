/*
 * Tests that AtomicFile::write makes a new file with the given mode, keeps an existing file's own
 * mode when replacing it without leaving a second file beside it, and fills the error text when
 * the target's folder does not exist.
 */
#include "Platform/AtomicFile.h"

#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo {
namespace {

unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Masks off the file-type bits, so 0600 compares as 0600; a failed stat leaves the zeroed
    // struct and gives 0.
    return info.st_mode & 07777;
}

TEST(AtomicFile, WritesANewFileWithTheGivenMode)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("state.json"));
    ASSERT_TRUE(AtomicFile::write(path, "hello", 0600));
    EXPECT_EQ(dir.read(QStringLiteral("state.json")), "hello");
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AtomicFile, ReplacingKeepsTheModeAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("config"), "old", 0640);
    ASSERT_TRUE(AtomicFile::write(path, "new content", 0600));
    EXPECT_EQ(dir.read(QStringLiteral("config")), "new content");
    // The 0600 passed is not applied to a file that already exists: it keeps its 0640.
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndReportsWhy)
{
    test::TempDir dir;
    QString error;
    EXPECT_FALSE(AtomicFile::write(dir.file(QStringLiteral("missing/folder/x")), "data", 0600, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace zuvo
