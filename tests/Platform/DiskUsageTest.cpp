/*
 * Tests DiskUsage: sizeOfDirectory sums the allocated blocks of visible regular files, skipping
 * hidden entries, links inside the tree and sparse holes, while a link given as the folder itself
 * is followed. Non-folders, missing paths and an empty string measure zero, and allocatedSize
 * gives nothing for a missing file.
 */
#include "Platform/DiskUsage.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

quint64 allocated(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    // st_blocks is in 512-byte units, so this is the space the file occupies, not its length.
    return quint64(status.st_blocks) * 512u;
}

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

TEST(DiskUsage, CountsTheAllocatedSizeOfVisibleRegularFilesOnly)
{
    test::TempDir dir;
    const QString report = dir.write("folder/report.txt", QByteArray(5000, 'r'));
    const QString nested = dir.write("folder/sub/deeper/notes.txt", QByteArray(9000, 'n'));
    // A folder named like an application bundle is entered like any other.
    const QString bundled = dir.write("folder/Tool.app/Contents/MacOS/tool", QByteArray(3000, 't'));
    dir.write("folder/.hidden", QByteArray(7000, 'h'));
    dir.write("folder/.cache/big.bin", QByteArray(70000, 'c'));
    // .DS_Store is hidden by its leading dot at any depth, not only at the top.
    dir.write("folder/sub/.DS_Store", QByteArray(6000, 'd'));
    const QString large = dir.write("elsewhere/large.bin", QByteArray(200000, 'l'));
    link(large, dir.file("folder/link-to-large"));
    link(dir.file("elsewhere"), dir.file("folder/link-to-folder"));
    // A sparse file occupies far less than its length.
    const QString sparse = dir.write("folder/sparse.img", {});
    // Extends the empty file to 50,000,000 bytes without writing, so its blocks stay near zero;
    // the total under 1,000,000 shows length is not counted.
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 50'000'000), 0);

    const quint64 expected = allocated(report) + allocated(nested) + allocated(bundled) + allocated(sparse);
    EXPECT_GT(expected, 0u);
    EXPECT_LT(expected, 1'000'000u);
    EXPECT_EQ(DiskUsage::sizeOfDirectory(dir.file("folder")), expected);
    // A link named as the folder itself is followed.
    link(dir.file("folder"), dir.file("folder-link"));
    EXPECT_EQ(DiskUsage::sizeOfDirectory(dir.file("folder-link")), expected);
}

TEST(DiskUsage, AFolderThatIsItselfHiddenIsStillMeasured)
{
    test::TempDir dir;
    // The hidden name of the measured folder itself does not exclude it; only hidden entries
    // within it are skipped.
    const QString file = dir.write(".nvm/alias/default", QByteArray(100, 'a'));
    dir.write(".nvm/alias/.hidden", QByteArray(100, 'h'));
    EXPECT_EQ(DiskUsage::sizeOfDirectory(dir.file(".nvm")), allocated(file));
}

TEST(DiskUsage, WhatIsNoFolderMeasuresZeroAndFilesHaveTheirOwnSize)
{
    test::TempDir dir;
    const QString file = dir.write("file.txt", QByteArray(10, 'x'));
    dir.mkdir("empty");
    EXPECT_EQ(DiskUsage::sizeOfDirectory(file), 0u);
    EXPECT_EQ(DiskUsage::sizeOfDirectory(dir.file("missing")), 0u);
    EXPECT_EQ(DiskUsage::sizeOfDirectory(dir.file("empty")), 0u);
    EXPECT_EQ(DiskUsage::sizeOfDirectory(QString()), 0u);

    EXPECT_EQ(DiskUsage::allocatedSize(file), allocated(file));
    EXPECT_FALSE(DiskUsage::allocatedSize(dir.file("missing")));
}

} // namespace
} // namespace zuvo
