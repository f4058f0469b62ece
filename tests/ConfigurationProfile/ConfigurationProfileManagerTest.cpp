/*
 * Checks how the configuration-profile manager reads a managed-preferences property list.
 * ProfileFixture::load writes each body to a temporary store and builds a manager on the fake
 * clock. A profile counts as present only when at least one marker key is found, so most tests
 * prepend the branding-name key; without a marker, every other key is dropped. The tests pin the
 * defaults, the read rule for each value type, time-of-day parsing, the refusal of stores writable
 * by others, and that credential values never reach Qt's log output.
 */
#include "ProfileFixture.h"

#include <QLoggingCategory>


#include <gtest/gtest.h>

namespace zuvo {
namespace {

class ProfileLoading : public ::testing::Test, protected test::ProfileFixture {};

// Asserts the state of a manager that read nothing but a marker. EXPECT_FALSE on an optional means
// nullopt. Lists are empty, connection types are all types, and user override plus the four
// engineering-tools flags default to true. Branding is left unchecked because callers use it as
// the marker. Pass false when allowUserOverride is itself the marker.
void expectInitialValues(const ConfigurationProfileManager& m, bool allowUserOverride = true)
{
    EXPECT_TRUE(m.allowedDataCategories().isEmpty());
    EXPECT_EQ(m.allowUserOverride(), allowUserOverride);
    EXPECT_FALSE(m.requireAdminApproval());
    EXPECT_FALSE(m.maxTransferSizeMB());
    EXPECT_EQ(m.allowedConnectionTypes(), ConfigurationProfileManager::allConnectionTypes());
    EXPECT_FALSE(m.migrationWindowStart());
    EXPECT_FALSE(m.migrationWindowEnd());
    EXPECT_FALSE(m.logMigrationsToEndpoint());
    EXPECT_FALSE(m.brandingLogoURL());
    EXPECT_FALSE(m.enableDemoMode());
    EXPECT_FALSE(m.transferDataForMissingApps());
    EXPECT_TRUE(m.engineeringToolsEnabled());
    EXPECT_TRUE(m.engineeringToolsAuditReportInLog());
    EXPECT_TRUE(m.engineeringToolsSensitiveOptInAllowed());
    EXPECT_TRUE(m.engineeringToolsDevDirectoriesAllowed());
    EXPECT_FALSE(m.maxTransferMbps());
    EXPECT_FALSE(m.conflictPolicy());
    EXPECT_FALSE(m.deploymentMode());
    EXPECT_FALSE(m.deploymentRole());
    EXPECT_FALSE(m.userPrincipal());
    EXPECT_FALSE(m.migrationSource());
    EXPECT_TRUE(m.migrationCategories().isEmpty());
    EXPECT_FALSE(m.requireManagedSource());
    EXPECT_FALSE(m.telemetryEndpoint());
    EXPECT_FALSE(m.managedPairingSecret());
    EXPECT_FALSE(m.prefRestoreMode());
    EXPECT_FALSE(m.prefRestoreWindowDays());
    EXPECT_FALSE(m.mdmAppManifestPath());
    EXPECT_FALSE(m.mdmAppManifestJSON());
    EXPECT_FALSE(m.vaultStorageType());
    EXPECT_FALSE(m.awsSecretAccessKey());
    EXPECT_FALSE(m.vaultCredentialSecret());
}

TEST_F(ProfileLoading, NoStoreMeansPermissiveDefaults)
{
    // A path that was never written stands for no store; the current effective user is passed as
    // the owner the store must have.
    const ConfigurationProfileManager m(ManagedPreferences(dir.file(QStringLiteral("absent.plist")), ::geteuid()), clock);
    EXPECT_FALSE(m.isProfilePresent());
    expectInitialValues(m);
    EXPECT_FALSE(m.brandingName());
}

TEST_F(ProfileLoading, KeysWithoutAMarkerAreIgnoredAsAWhole)
{
    // None of these keys is a marker, so the manager reports no profile and discards their values
    // too: deployment mode resolves to the interactive fallback, not the managed value written
    // here.
    const auto m = load(R"(<key>zuvo.deploymentMode</key><string>managed</string>
                           <key>zuvo.userPrincipal</key><string>ann@example.org</string>
                           <key>zuvo.enableDemoMode</key><true/>)");
    EXPECT_FALSE(m->isProfilePresent());
    expectInitialValues(*m);
    EXPECT_EQ(m->resolvedManagedDeployment().deploymentMode, DeploymentMode::interactive);
}

TEST_F(ProfileLoading, AnyMarkerOfAnyTypeInstallsTheProfile)
{
    // allowUserOverride, brandingName and allowedDataCategories each act as a marker on their own,
    // whatever their value.
    const auto onlyOverride = load("<key>zuvo.allowUserOverride</key><false/>");
    EXPECT_TRUE(onlyOverride->isProfilePresent());
    expectInitialValues(*onlyOverride, false);

    const auto onlyBranding = load("<key>zuvo.brandingName</key><string>Acme</string>");
    EXPECT_TRUE(onlyBranding->isProfilePresent());
    EXPECT_EQ(onlyBranding->brandingName(), QStringLiteral("Acme"));
    expectInitialValues(*onlyBranding);

    // An integer where an array is expected still marks the profile present, but the value is
    // dropped and the list stays empty.
    const auto oddType = load("<key>zuvo.allowedDataCategories</key><integer>3</integer>");
    EXPECT_TRUE(oddType->isProfilePresent());
    EXPECT_TRUE(oddType->allowedDataCategories().isEmpty());
}

TEST_F(ProfileLoading, AStoreWritableByOthersIsIgnored)
{
    // The file is created by this process and matches the owner passed below. Only its mode 0666,
    // against the fixture's 0644, makes the manager refuse it, so even the marker is not read.
    const QString path = dir.write(QStringLiteral("open.plist"),
                                   test::plistDictionary("<key>zuvo.brandingName</key><string>Evil</string>"), 0666);
    const ConfigurationProfileManager m(ManagedPreferences(path, ::geteuid()), clock);
    EXPECT_FALSE(m.isProfilePresent());
    EXPECT_FALSE(m.brandingName());
}

// One table row: a trace label, a body appended after the marker, and a check run against the
// resulting manager.
struct ReadCase {
    const char* name;
    QByteArray body;
    std::function<void(const ConfigurationProfileManager&)> check;
};

TEST_F(ProfileLoading, ReadRules)
{
    // Prepended to every body so the profile is always present, even for the empty bodies that
    // test defaults; the assertion in the loop guards this.
    const QByteArray marker = "<key>zuvo.brandingName</key><string>Acme</string>";
    // Integers below 1, or of another type, read as absent. Unmatched connection-type names such
    // as 'USB' are dropped; an empty result falls back to all types, while duplicates survive.
    // URLs that are empty or contain spaces are absent. String lists keep order and duplicates,
    // but one non-string element empties the whole list.
    const std::vector<ReadCase> cases = {
        {"size 0 is absent", "<key>zuvo.maxTransferSizeMB</key><integer>0</integer>",
         [](auto& m) { EXPECT_FALSE(m.maxTransferSizeMB()); }},
        {"size -5 is absent", "<key>zuvo.maxTransferSizeMB</key><integer>-5</integer>",
         [](auto& m) { EXPECT_FALSE(m.maxTransferSizeMB()); }},
        {"size 1", "<key>zuvo.maxTransferSizeMB</key><integer>1</integer>",
         [](auto& m) { EXPECT_EQ(m.maxTransferSizeMB(), 1); }},
        {"size text is absent", "<key>zuvo.maxTransferSizeMB</key><string>lots</string>",
         [](auto& m) { EXPECT_FALSE(m.maxTransferSizeMB()); }},
        {"bandwidth and window days", "<key>zuvo.maxTransferMbps</key><integer>100</integer>"
                                      "<key>zuvo.prefRestoreWindowDays</key><integer>30</integer>",
         [](auto& m) {
             EXPECT_EQ(m.maxTransferMbps(), 100);
             EXPECT_EQ(m.prefRestoreWindowDays(), 30);
         }},
        {"types WiFi and USB", "<key>zuvo.allowedConnectionTypes</key><array><string>WiFi</string><string>USB</string></array>",
         [](auto& m) { EXPECT_EQ(m.allowedConnectionTypes(), QList<ConnectionType>{ConnectionType::wifi}); }},
        {"types only usb", "<key>zuvo.allowedConnectionTypes</key><array><string>usb</string></array>",
         [](auto& m) { EXPECT_EQ(m.allowedConnectionTypes(), ConfigurationProfileManager::allConnectionTypes()); }},
        {"types empty", "<key>zuvo.allowedConnectionTypes</key><array/>",
         [](auto& m) { EXPECT_EQ(m.allowedConnectionTypes(), ConfigurationProfileManager::allConnectionTypes()); }},
        {"thunderbolt twice", "<key>zuvo.allowedConnectionTypes</key><array><string>thunderbolt</string><string>thunderbolt</string></array>",
         [](auto& m) {
             EXPECT_EQ(m.allowedConnectionTypes(),
                       (QList<ConnectionType>{ConnectionType::thunderbolt, ConnectionType::thunderbolt}));
         }},
        {"empty endpoint is absent", "<key>zuvo.logMigrationsToEndpoint</key><string></string>",
         [](auto& m) { EXPECT_FALSE(m.logMigrationsToEndpoint()); }},
        {"endpoint", "<key>zuvo.logMigrationsToEndpoint</key><string>https://logs.example.org/in</string>",
         [](auto& m) { EXPECT_EQ(m.logMigrationsToEndpoint(), QUrl(QStringLiteral("https://logs.example.org/in"))); }},
        {"endpoint with spaces is absent", "<key>zuvo.telemetryEndpoint</key><string>http://a b</string>",
         [](auto& m) { EXPECT_FALSE(m.telemetryEndpoint()); }},
        {"demo mode true", "<key>zuvo.enableDemoMode</key><true/>", [](auto& m) { EXPECT_TRUE(m.enableDemoMode()); }},
        {"engineering tools missing stays true", "", [](auto& m) { EXPECT_TRUE(m.engineeringToolsEnabled()); }},
        {"engineering tools off", "<key>zuvo.engineeringToolsEnabled</key><false/>",
         [](auto& m) { EXPECT_FALSE(m.engineeringToolsEnabled()); }},
        {"missing string key is absent", "", [](auto& m) { EXPECT_FALSE(m.conflictPolicy()); }},
        {"string keys", "<key>zuvo.conflictPolicy</key><string>keepNewer</string>"
                        "<key>zuvo.prefRestoreMode</key><string>manual</string>"
                        "<key>zuvo.awsSecretAccessKey</key><string>s3cr3t</string>",
         [](auto& m) {
             EXPECT_EQ(m.conflictPolicy(), QStringLiteral("keepNewer"));
             EXPECT_EQ(m.prefRestoreMode(), QStringLiteral("manual"));
             EXPECT_EQ(m.awsSecretAccessKey(), QStringLiteral("s3cr3t"));
         }},
        {"string list keeps order and duplicates",
         "<key>zuvo.migrationCategories</key><array><string>b</string><string>a</string><string>b</string></array>",
         [](auto& m) {
             EXPECT_EQ(m.migrationCategories(),
                       (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
         }},
        {"list with a number is missing",
         "<key>zuvo.migrationCategories</key><array><string>b</string><integer>1</integer></array>",
         [](auto& m) { EXPECT_TRUE(m.migrationCategories().isEmpty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh manager; the fixture rewrites the same store file each time, so
        // no value carries over between cases.
        const auto m = load(marker + c.body);
        ASSERT_TRUE(m->isProfilePresent());
        c.check(*m);
    }
}

TEST_F(ProfileLoading, TimeOfDayTexts)
{
    // Accepted texts are hour 0–23 and minute 0–59 with single digits allowed, so '7:5' is 07:05.
    // A leading plus is tolerated and '12::30' also reads as 12:30. A missing minute, a third
    // field, a minus sign, a leading space, a non-digit or an empty hour each give nullopt.
    const std::vector<std::pair<const char*, std::optional<TimeOfDay>>> cases = {
        {"7:5", TimeOfDay{7, 5}},
        {"12::30", TimeOfDay{12, 30}},
        {"+9:30", TimeOfDay{9, 30}},
        {"0:0", TimeOfDay{0, 0}},
        {"23:59", TimeOfDay{23, 59}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12", std::nullopt},
        {"12:30:00", std::nullopt},
        {"-1:30", std::nullopt},
        {" 9:30", std::nullopt},
        {"9:3a", std::nullopt},
        {"+:30", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto m = load("<key>zuvo.brandingName</key><string>Acme</string><key>zuvo.migrationWindowStart</key><string>"
                            + QByteArray(text) + "</string>");
        // Compares optionals, so a rejected text must yield nullopt rather than some default time.
        EXPECT_EQ(m->migrationWindowStart(), expected) << text;
    }
}

TEST_F(ProfileLoading, CredentialsAreNeverWrittenToTheLog)
{
    QStringList messages;
    // qInstallMessageHandler takes a plain function pointer, so the lambda below cannot capture;
    // it reaches the local list through this static pointer instead.
    static QStringList* sink = nullptr;
    sink = &messages;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        sink->append(text);
    });
    // Enables every category under com.zuvo.app, debug output included, so any message that could
    // print a loaded value reaches the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("com.zuvo.app.*=true"));
    const auto m = load("<key>zuvo.brandingName</key><string>Acme</string>"
                        "<key>zuvo.awsSecretAccessKey</key><string>TOPSECRETVALUE</string>"
                        "<key>zuvo.vaultCredentialSecret</key><string>OTHERSECRET</string>"
                        "<key>zuvo.managedPairingSecret</key><string>PAIRINGSECRETVALUE</string>");
    // The previous handler and the default filter rules are restored before any assertion, so
    // later tests log normally even if this one fails.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Shows the secret was actually loaded, so a clean log cannot pass merely because nothing was
    // read.
    EXPECT_EQ(m->awsSecretAccessKey(), QStringLiteral("TOPSECRETVALUE"));
    for (const QString& message : messages) {
        EXPECT_FALSE(message.contains(QLatin1String("TOPSECRET")));
        EXPECT_FALSE(message.contains(QLatin1String("OTHERSECRET")));
        EXPECT_FALSE(message.contains(QLatin1String("PAIRINGSECRET")));
    }
}

} // namespace
} // namespace zuvo
