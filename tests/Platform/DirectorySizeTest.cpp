/*
 * Tests DirectorySize on a tree with hidden entries and symbolic links: allocatedBytes sums the
 * blocks of visible regular files without following links, and visibleItemCount counts visible
 * files, folders and links at every depth. Missing paths and plain files measure zero.
 */
#include "Platform/DirectorySize.h"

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
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    // st_blocks counts 512-byte units whatever the file system's block size, so this is the space
    // on disk rather than the length.
    return quint64(status.st_blocks) * 512u;
}

TEST(DirectorySize, CountsAllocatedBlocksOfVisibleRegularFilesAtEveryDepth)
{
    test::TempDir dir;
    const QString top = dir.write(QStringLiteral("tree/a.txt"), "0123456789");
    const QString deep = dir.write(QStringLiteral("tree/one/two/three/b.bin"), QByteArray(10'000, 'x'));
    // Hidden files and anything inside a hidden folder stay out of both the size and the count.
    dir.write(QStringLiteral("tree/.hidden"), QByteArray(50'000, 'h'));
    dir.write(QStringLiteral("tree/.git/objects/pack"), QByteArray(50'000, 'g'));
    dir.write(QStringLiteral("outside/big"), QByteArray(80'000, 'o'));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("outside"))).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("tree/link-to-folder"))).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("outside/big"))).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("tree/link-to-file"))).constData()),
              0);

    // Only a.txt and b.bin count; the linked folder and file, holding 80,000 bytes, do not.
    const quint64 expected = allocated(top) + allocated(deep);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(expected % 512, 0u);
    EXPECT_EQ(DirectorySize::allocatedBytes(dir.file(QStringLiteral("tree"))), expected);
    // a.txt, one, two, three, b.bin and the two links.
    EXPECT_EQ(DirectorySize::visibleItemCount(dir.file(QStringLiteral("tree"))), 7);
}

TEST(DirectorySize, AFolderThatCannotBeListedMeasuresNothing)
{
    test::TempDir dir;
    const QString file = dir.write(QStringLiteral("plain.txt"), "text");
    for (const QString& path : {dir.file(QStringLiteral("missing")), file}) {
        EXPECT_EQ(DirectorySize::allocatedBytes(path), 0u) << path.toStdString();
        EXPECT_EQ(DirectorySize::visibleItemCount(path), 0) << path.toStdString();
    }
}

} // namespace
} // namespace zuvo
