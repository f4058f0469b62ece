/*
 * Tests which paths fall inside protected device-management folders, and the destination check
 * that joins that path test with a DeviceManagementProbe's findings. The probe reports installed
 * profiles, enrolment and disk encryption, which the check turns into flags and ordered warnings.
 * The fixture points every location the probe reads into a temporary folder, and writes small
 * shell scripts at the tools' locations that print given output. Each test thus controls exactly
 * what is found.
 */
#include "Transfer/Files/MDMSafetyChecker.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

TEST(MDMSafetyChecker, ProtectedFoldersAreComparedByWholeComponents)
{
    struct Case {
        const char* path;
        bool safe;
    };
    // Paths are normalised before comparing, resolving doubled slashes, "." and "..". Matching is
    // case-sensitive and by whole component, so MDMExtra and mdm are safe, as is a protected
    // folder's parent.
    const std::vector<Case> cases{
        {"/var/db/MDM", false},
        {"/var/db/MDM/", false},
        {"/var/db/MDM/enrollment.plist", false},
        {"/private/var/db/ConfigurationProfiles/Store/x", false},
        {"/var/db/DetachedSignatures", false},
        {"/var/db//MDM/x", false},
        {"/var/db/./MDM/x", false},
        {"/var/tmp/../db/MDM/x", false},
        {"/etc/zuvo/managed-preferences/com.zuvo.config.plist", false},
        {"/var/db/MDMExtra/x", true},
        {"/var/db/mdm/x", true},
        {"/home/ann/Documents/x", true},
        {"/var/db", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MDMSafetyChecker::isPathSafe(QString::fromUtf8(c.path)), c.safe) << c.path;
}

// A probe that looks only inside the test's folder: no profiles, no tools, no mounts, unless
// the test puts them there.
class CheckDestination : public ::testing::Test {
protected:
    test::TempDir dir;

    DeviceManagementProbe::Locations locations() const
    {
        DeviceManagementProbe::Locations l;
        // Each location lies under the temporary folder, and nothing exists there until a test
        // writes it.
        l.profilesMarker = dir.file(QStringLiteral("Settings/.profilesAreInstalled"));
        l.profileStore = dir.file(QStringLiteral("Store"));
        l.managedPreferences = dir.file(QStringLiteral("com.zuvo.config.plist"));
        // The test's own account owns the preferences files it writes, so they have the owner the
        // probe expects.
        l.managedPreferencesOwner = ::geteuid();
        l.profilesTool = dir.file(QStringLiteral("bin/profiles"));
        l.encryptionTool = dir.file(QStringLiteral("bin/fdesetup"));
        l.sysfsRoot = dir.file(QStringLiteral("sys"));
        l.mountInfo = dir.file(QStringLiteral("mountinfo"));
        return l;
    }

    void tool(const char* name, const QByteArray& output) const
    {
        // The quoted END keeps the shell from expanding anything in the output, which the script
        // prints as given, followed by a newline.
        dir.write(QStringLiteral("bin/") + QString::fromUtf8(name),
                  "#!/bin/sh\ncat <<'END'\n" + output + "\nEND\n", 0755);
    }
};

TEST_F(CheckDestination, AHomeOutsideTheUsersRootOnAnUnmanagedMachine)
{
    // Nothing was written, so no profiles, enrolment or encryption are found, and the two warnings
    // come in this order.
    const auto result = MDMSafetyChecker::checkDestination(QStringLiteral("/var/root"), DeviceManagementProbe(locations()));
    EXPECT_FALSE(result.hasConfigProfiles);
    EXPECT_FALSE(result.isEnrollmentIntact);
    EXPECT_FALSE(result.enrollmentProfileIdentifier);
    EXPECT_FALSE(result.isFileVaultEnabled);
    EXPECT_EQ(result.warnings, (QStringList{QStringLiteral("Destination home folder is not in /home/ — unusual configuration"),
                                            QStringLiteral("No device-management enrollment profiles detected on this computer")}));
}

TEST_F(CheckDestination, AHomeInsideAProtectedFolderIsWarnedAboutFirst)
{
    const auto result =
        MDMSafetyChecker::checkDestination(QStringLiteral("/var/db/MDM/home"), DeviceManagementProbe(locations()));
    ASSERT_EQ(result.warnings.size(), 3);
    EXPECT_EQ(result.warnings[0], QStringLiteral("Destination home folder is inside a protected system path"));
}

TEST_F(CheckDestination, EachKindOfInstalledProfileCounts)
{
    const std::vector<std::pair<const char*, std::function<void()>>> installs{
        {"marker", [&] { dir.write(QStringLiteral("Settings/.profilesAreInstalled"), {}); }},
        {"store entry", [&] { dir.write(QStringLiteral("Store/profile.stub"), "x"); }},
        {"managed preferences", [&] {
             dir.write(QStringLiteral("com.zuvo.config.plist"),
                       R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>zuvo.enableDemoMode</key><false/></dict></plist>)",
                       0644);
         }},
    };
    for (const auto& [name, install] : installs) {
        // The folder is emptied between cases, so each case finds only its own kind of profile.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        // The probe is made before the install and used after it, so it looks at the files when
        // asked, not when made.
        const DeviceManagementProbe probe(locations());
        EXPECT_FALSE(probe.hasConfigurationProfiles()) << name;
        install();
        const auto result = MDMSafetyChecker::checkDestination(QStringLiteral("/home/ann"), probe);
        EXPECT_TRUE(result.hasConfigProfiles) << name;
        EXPECT_TRUE(result.isEnrollmentIntact) << name;
        // A home under /home with a profile present leaves no warning.
        EXPECT_TRUE(result.warnings.isEmpty()) << name << ": " << result.warnings.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(CheckDestination, AManagedPreferencesFileOthersMayWriteIsNotAProfile)
{
    dir.write(QStringLiteral("com.zuvo.config.plist"),
              R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)", 0666);
    // Mode 0666 lets others write the file, so it is not counted although it is present and well
    // formed.
    EXPECT_FALSE(DeviceManagementProbe(locations()).hasConfigurationProfiles());
}

TEST_F(CheckDestination, EnrolmentIdentifierFromTheProfilesTool)
{
    struct Case {
        const char* name;
        QByteArray output;
        std::optional<QString> identifier;
    };
    // 300 characters with no enrolment line, so the identifier is cut to the first 200.
    const QByteArray longLine(300, 'x');
    const std::vector<Case> cases{
        {"the enrolment line, trimmed", "Enrolled via DEP: No\n\t  MDM enrollment: Yes (User Approved) \t\n",
         QStringLiteral("MDM enrollment: Yes (User Approved)")},
        {"no such line: the first 200 characters", longLine, QString(200, QLatin1Char('x'))},
    };
    for (const Case& c : cases) {
        // Each case overwrites the script before a fresh probe runs it.
        tool("profiles", c.output);
        const auto result = MDMSafetyChecker::checkDestination(QStringLiteral("/home/ann"), DeviceManagementProbe(locations()));
        EXPECT_EQ(result.enrollmentProfileIdentifier, c.identifier) << c.name;
    }
}

TEST_F(CheckDestination, DiskEncryptionFromTheEncryptionTool)
{
    // The words On and Off in the tool's output decide the flag.
    tool("fdesetup", "FileVault is On.");
    EXPECT_TRUE(MDMSafetyChecker::checkDestination(QStringLiteral("/home/ann"), DeviceManagementProbe(locations()))
                    .isFileVaultEnabled);
    tool("fdesetup", "FileVault is Off.");
    EXPECT_FALSE(MDMSafetyChecker::checkDestination(QStringLiteral("/home/ann"), DeviceManagementProbe(locations()))
                     .isFileVaultEnabled);
}

} // namespace
} // namespace zuvo
