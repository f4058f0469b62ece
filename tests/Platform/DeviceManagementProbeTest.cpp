/*
 * Tests DeviceManagementProbe against fake files: disk encryption is judged from a mountinfo file
 * and a sysfs tree, and account management from entries in the folder of a managed-preferences
 * path. The fixture points the encryption tool at a path never made, so answers come from the fake
 * files, which each test writes before building its probes.
 */
#include "Platform/DeviceManagementProbe.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A fake /sys and mountinfo: the probe answers from them when the platform's encryption tool is
// absent.
class DiskEncryption : public ::testing::Test {
protected:
    test::TempDir dir;

    DeviceManagementProbe probe() const
    {
        DeviceManagementProbe::Locations l;
        l.encryptionTool = dir.file(QStringLiteral("absent/fdesetup"));
        l.sysfsRoot = dir.file(QStringLiteral("sys"));
        l.mountInfo = dir.file(QStringLiteral("mountinfo"));
        return DeviceManagementProbe(l);
    }

    void mounts(const QByteArray& lines) const { dir.write(QStringLiteral("mountinfo"), lines); }

    // A block device by number, with an optional device-mapper uuid and the names below it.
    void device(const char* number, const char* name, const QByteArray& dmUuid = {}, QStringList slaves = {}) const
    {
        const QString node = QStringLiteral("sys/dev/block/") + QString::fromUtf8(number);
        dir.mkdir(node);
        if (!dmUuid.isEmpty())
            dir.write(node + QStringLiteral("/dm/uuid"), dmUuid + "\n");
        for (const QString& slave : slaves)
            dir.mkdir(node + QStringLiteral("/slaves/") + slave);
        // Maps a name, as found under slaves or in a mount source, back to its major:minor number.
        dir.write(QStringLiteral("sys/class/block/") + QString::fromUtf8(name) + QStringLiteral("/dev"),
                  QByteArray(number) + "\n");
    }
};

TEST_F(DiskEncryption, AFileSystemOnDmCryptIsEncrypted)
{
    // The CRYPT- prefix of the uuid marks dm-crypt. /home must match whole path components, so
    // /homeless falls to / on 8:1, which has no sysfs entry.
    device("253:0", "dm-0", "CRYPT-LUKS2-0123456789abcdef-luks-home");
    mounts("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "40 22 253:0 / /home rw,relatime shared:2 - ext4 /dev/mapper/luks-home rw\n");
    EXPECT_TRUE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann")));
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/srv/data")));
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/homeless"))) << "/home does not hold /homeless";
}

TEST_F(DiskEncryption, LogicalVolumesOnAnEncryptedDeviceAreEncrypted)
{
    device("253:0", "dm-0", "CRYPT-LUKS2-abc-sda3_crypt");
    // dm-1 is encrypted through its slave dm-0; dm-2 sits only on the plain sdb1.
    device("253:1", "dm-1", "LVM-xyz", {QStringLiteral("dm-0")});
    device("253:2", "dm-2", "LVM-plain", {QStringLiteral("sdb1")});
    device("8:17", "sdb1");
    mounts("22 1 253:1 / / rw - ext4 /dev/mapper/vg-root rw\n"
           "30 22 253:2 / /srv rw - xfs /dev/mapper/vg2-srv rw\n");
    EXPECT_TRUE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann")));
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/srv/x")));
}

TEST_F(DiskEncryption, AnAnonymousDeviceNumberIsFoundThroughTheMountSource)
{
    // Such as btrfs: the mount's own number is 0:N, its source names the block device.
    device("253:3", "luks-btrfs-test", "CRYPT-LUKS2-def-luks-btrfs-test");
    // 0:31 has no sysfs entry; the source's last name, luks-btrfs-test, is looked up under
    // sys/class/block instead.
    mounts("22 1 0:31 /@ / rw - btrfs /dev/mapper/luks-btrfs-test rw\n");
    EXPECT_TRUE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann")));
}

TEST_F(DiskEncryption, TheLatestMountOnAPointWins)
{
    device("253:0", "dm-0", "CRYPT-LUKS2-abc-home");
    // Both later lines mount on /home; the last, on 253:0, hides the plain 8:2.
    mounts("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "40 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
           "41 40 253:0 / /home rw - ext4 /dev/mapper/home rw\n");
    EXPECT_TRUE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann")));
}

TEST_F(DiskEncryption, MountPointsWithEscapedSpaces)
{
    device("253:0", "dm-0", "CRYPT-PLAIN-x");
    // mountinfo writes a space as \040, so the point is /mnt/my disk, and /mnt/my lies on /
    // instead.
    mounts("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "40 22 253:0 / /mnt/my\\040disk rw - ext4 /dev/mapper/x rw\n");
    EXPECT_TRUE(probe().isDiskEncryptionOn(QStringLiteral("/mnt/my disk/home")));
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/mnt/my")));
}

TEST_F(DiskEncryption, NothingToGoByMeansNotEncrypted)
{
    // First no mountinfo exists; then the only real mount, 8:1, has no device in the fake sysfs.
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann"))) << "no mountinfo";
    mounts("garbage\n\n22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_FALSE(probe().isDiskEncryptionOn(QStringLiteral("/home/ann"))) << "no such device in sysfs";
}

TEST(AccountManagement, AnAccountIsManagedWhenTheManagedPreferencesHoldSomethingOfItsName)
{
    test::TempDir dir;
    DeviceManagementProbe::Locations l;
    // Only this path's folder is used: an account is managed when managed/ holds an entry of
    // exactly its name, folder or plain file.
    l.managedPreferences = dir.file(QStringLiteral("managed/com.zuvo.config.plist"));
    dir.mkdir(QStringLiteral("managed/ann"));
    dir.write(QStringLiteral("managed/carl"), "");
    dir.mkdir(QStringLiteral("elsewhere"));
    const DeviceManagementProbe probe(l);
    for (const char* name : {"ann", "carl"})
        EXPECT_TRUE(probe.hasAccountManagedPreferences(QString::fromUtf8(name))) << name;
    // Matching is case-sensitive, and empty, dot, dot-dot and names leading out of managed/ are
    // refused even where an entry exists there.
    for (const char* name : {"bob", "Ann", "", ".", "..", "../elsewhere"})
        EXPECT_FALSE(probe.hasAccountManagedPreferences(QString::fromUtf8(name))) << name;
}

} // namespace
} // namespace zuvo
