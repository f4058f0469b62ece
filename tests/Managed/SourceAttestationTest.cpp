#include "Managed/SourceAttestation.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

constexpr const char* kAttestationCategory = "com.zuvo.app.SourceAttestation";

// A managed-preferences folder and a stand-in for the platform's profiles tool that prints a
// given answer, exits with a given status and leaves a mark when it runs.
class SourceAttestationTest : public ::testing::Test {
protected:
    QString folder() const { return dir.file(QStringLiteral("managed")); }

    DeviceManagementProbe probe() const
    {
        DeviceManagementProbe::Locations locations;
        locations.profilesTool = dir.file(QStringLiteral("bin/profiles"));
        return DeviceManagementProbe(locations);
    }

    void tool(const QByteArray& output, const QByteArray& ending = "exit 0") const
    {
        dir.write(QStringLiteral("bin/answer"), output);
        dir.write(QStringLiteral("bin/profiles"),
                  "#!/bin/sh\n"
                  "here=$(dirname \"$0\")\n"
                  ": > \"$here/ran\"\n"
                  "[ \"$*\" = 'status -type enrollment' ] || exit 64\n"
                  "cat \"$here/answer\"\n"
                      + ending + "\n",
                  0755);
    }

    bool toolRan() const { return QFileInfo::exists(dir.file(QStringLiteral("bin/ran"))); }

    SourceAttestation::Outcome attest(bool runProfilesTool = true) const
    {
        return SourceAttestation::attestLocalDevice(folder(), runProfilesTool, probe());
    }

    test::TempDir dir;
};

TEST_F(SourceAttestationTest, AnyEntryInTheManagedPreferencesFolderCountsWithoutAskingTheTool)
{
    tool("MDM enrollment: No\n");
    for (const char* entry : {"com.example.policy.plist", ".hidden", "ann/"}) {
        test::TempDir fresh;
        const QString name = QString::fromUtf8(entry);
        if (name.endsWith(u'/'))
            fresh.mkdir(QStringLiteral("managed/") + name);
        else
            fresh.write(QStringLiteral("managed/") + name, "");
        test::LogCapture log(kAttestationCategory);
        EXPECT_EQ(SourceAttestation::attestLocalDevice(fresh.file(QStringLiteral("managed")), true, probe()),
                  SourceAttestation::Outcome::enrolled())
            << entry;
        EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Managed Preferences populated (1 entries)")});
    }
    EXPECT_FALSE(toolRan());
}

TEST_F(SourceAttestationTest, AnEmptyOrMissingFolderWithoutTheToolIsNotEnrolment)
{
    tool("MDM enrollment: Yes\n");
    const auto none =
        SourceAttestation::Outcome::notEnrolled(QStringLiteral("No device-management enrollment indicators on this device"));
    EXPECT_EQ(attest(false), none) << "missing folder";
    dir.mkdir(QStringLiteral("managed"));
    EXPECT_EQ(attest(false), none) << "empty folder";
    // Every managed machine has its profile there, enrolled or not.
    dir.write(QStringLiteral("managed/com.zuvo.config.plist"), "<plist/>");
    EXPECT_EQ(attest(false), none) << "the program's own profile alone";
    EXPECT_FALSE(toolRan());
    tool("MDM enrollment: No\n");
    EXPECT_EQ(attest(), SourceAttestation::Outcome::notEnrolled(QStringLiteral("Device-management enrollment: No")))
        << "the tool decides";
    dir.write(QStringLiteral("managed/com.example.policy.plist"), "<plist/>");
    EXPECT_EQ(attest(false), SourceAttestation::Outcome::enrolled()) << "another policy beside it counts";
}

TEST_F(SourceAttestationTest, TheToolsEnrolmentLineDecides)
{
    struct Case {
        QByteArray output;
        QByteArray ending;
        std::optional<QString> reason; // none: enrolled
    };
    const QString noLine = QStringLiteral("profiles(1) reported no device-management enrollment line");
    const std::vector<Case> cases = {
        {"Enrolled via DEP: No\nMDM enrollment: Yes (User Approved)\n", "exit 0", std::nullopt},
        {"\n\n \t MDM enrollment: yEs\n", "exit 0", std::nullopt},
        {"MDM enrollment: No\n", "exit 0", QStringLiteral("Device-management enrollment: No")},
        {"MDM enrollment: \t Not Enrolled  \n", "exit 0", QStringLiteral("Device-management enrollment: Not Enrolled")},
        {"MDM enrollment:\n", "exit 0", QStringLiteral("Device-management enrollment: ")},
        {"MDM enrollment: No\nMDM enrollment: Yes\n", "exit 0", QStringLiteral("Device-management enrollment: No")},
        {"mdm enrollment: Yes\n", "exit 0", noLine},
        {"Status: MDM enrollment: Yes\n", "exit 0", noLine},
        {"", "exit 0", noLine},
        {"MDM enrollment: Yes\n", "exit 1", QStringLiteral("profiles(1) exit 1")},
        {"MDM enrollment: Yes\n", "kill -9 $$", QStringLiteral("profiles(1) exit 9")},
        {"MDM enrollment: \xff\xfe\n", "exit 0", QStringLiteral("profiles(1) output unreadable")},
    };
    for (const Case& c : cases) {
        tool(c.output, c.ending);
        test::LogCapture log(kAttestationCategory);
        const auto outcome = attest();
        if (c.reason) {
            EXPECT_EQ(outcome, SourceAttestation::Outcome::notEnrolled(*c.reason)) << c.output.toStdString();
            EXPECT_EQ(log.texts(), QStringList{QStringLiteral("profiles status: ") + *c.reason});
        } else {
            EXPECT_EQ(outcome, SourceAttestation::Outcome::enrolled()) << c.output.toStdString();
            EXPECT_EQ(log.texts(), QStringList{QStringLiteral("profiles status reported enrollment")});
        }
    }
    EXPECT_TRUE(toolRan());
}

TEST_F(SourceAttestationTest, AMissingToolIsNamedAsSuchAndOneThatCannotStartGivesItsLaunchError)
{
    EXPECT_EQ(attest(),
              SourceAttestation::Outcome::notEnrolled(QStringLiteral("No device-management enrolment tool on this computer")));

    dir.write(QStringLiteral("bin/profiles"), "#!/bin/sh\necho 'MDM enrollment: Yes'\n", 0644);
    const auto outcome = attest();
    EXPECT_FALSE(outcome.isEnrolled());
    EXPECT_TRUE(outcome.reason.startsWith(QLatin1String("profiles(1) unavailable: "))) << outcome.reason.toStdString();
    EXPECT_GT(outcome.reason.size(), QLatin1String("profiles(1) unavailable: ").size()) << "not executable";
}

} // namespace
} // namespace zuvo
