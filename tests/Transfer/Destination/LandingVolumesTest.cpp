#include "Transfer/Destination/LandingVolumes.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

TransferManifest::FileItem item(const char* path, quint64 size)
{
    TransferManifest::FileItem file;
    file.relativePath = QString::fromUtf8(path);
    file.size = size;
    file.categoryID = QStringLiteral("userFiles");
    return file;
}

// The receiving user's documents folder is a link to another disk: its files count there, the
// others on the home's, also those whose folders are still to be made.
TEST(LandingVolumes, AUserFolderThatLeadsToAnotherDiskCountsThere)
{
    test::TempDir dir;
    QByteArray otherDisk = "/dev/shm/zuvo-landing-XXXXXX";
    if (!QDir(QStringLiteral("/dev/shm")).exists() || !::mkdtemp(otherDisk.data()))
        GTEST_SKIP() << "no second file system to lead to";
    const QString other = QFile::decodeName(otherDisk);
    struct stat homeDisk {};
    struct stat linkedDisk {};
    ::stat(QFile::encodeName(dir.path()).constData(), &homeDisk);
    ::stat(otherDisk.constData(), &linkedDisk);
    if (homeDisk.st_dev == linkedDisk.st_dev) {
        QDir(other).removeRecursively();
        GTEST_SKIP() << "the temporary folders share one file system";
    }
    const QString home = dir.mkdir(QStringLiteral("home"));
    ASSERT_EQ(::symlink(otherDisk.constData(), QFile::encodeName(home + "/Documents").constData()), 0);

    TransferManifest manifest;
    manifest.setItems({item("~/Documents/deep/new/b.txt", 20), item("~/Documents/a.txt", 100),
                       item("~/Pictures/new/c.png", 3), item("~/.bashrc", 4)});
    const std::vector<LandingVolumes::Volume> volumes =
        LandingVolumes::of(manifest, FilePlacement{ReceivedPathRule(home)});
    QDir(other).removeRecursively();

    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_TRUE(volumes[0].holdsHome);
    EXPECT_EQ(volumes[0].folder, home);
    EXPECT_EQ(volumes[0].needed, 7u);
    EXPECT_FALSE(volumes[1].holdsHome);
    EXPECT_EQ(volumes[1].folder, home + "/Documents") << "named by the user folder, whichever file came first";
    EXPECT_EQ(volumes[1].needed, 120u);
}

} // namespace
} // namespace zuvo
