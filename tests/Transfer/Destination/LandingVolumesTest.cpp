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

// What the privileged helper tells of another account's folders, which this process cannot look
// into: the documents folder is a small disk of its own, a folder below it is still to be made,
// and the music folder is a link (it tells no room, so nothing lands behind it). Each file counts
// on the disk of the nearest folder placing reaches.
TEST(LandingVolumes, WhatTheHelperTellsOfTheFoldersDecidesWhereEachFileCounts)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    struct stat homeStatus {};
    ASSERT_EQ(::stat(QFile::encodeName(home).constData(), &homeStatus), 0);
    const quint64 otherDevice = quint64(homeStatus.st_dev) + 1;
    const VolumeCapacity small{1'000, 4'000};
    const LandingVolumes::Look look = LandingVolumes::told(
        {{home + "/Documents", {true, otherDevice, small}},
         {home + "/Documents/new", {false, 0, std::nullopt}},
         {home + "/Documents/new/deeper", {false, 0, std::nullopt}},
         {home + "/Music", {false, 0, std::nullopt}}},
        home);

    TransferManifest manifest;
    manifest.setItems({item("~/Documents/new/deeper/a.txt", 700), item("~/Documents/b.txt", 600),
                       item("~/Music/c.ogg", 50), item("~/.bashrc", 4)});
    const FilePlacement placement{ReceivedPathRule(home)};
    const std::vector<LandingVolumes::Volume> volumes = LandingVolumes::of(manifest, placement, look);

    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_TRUE(volumes[0].holdsHome);
    EXPECT_EQ(volumes[0].needed, 54u) << "behind the link nothing lands: it counts where placing stops";
    EXPECT_EQ(volumes[1].folder, home + "/Documents");
    EXPECT_EQ(volumes[1].needed, 1'300u);
    EXPECT_EQ(volumes[1].capacity, small) << "the room the helper found there";
}

} // namespace
} // namespace zuvo
