/*
 * Checks the policy questions a ConfigurationProfileManager answers from its loaded profile:
 * allowed data categories and connection types, the migration window, managed-deployment settings
 * with fallbacks, missing required keys, and where the expected-apps manifest comes from. Each
 * manager is built through ProfileFixture::load. The window test moves the shared fake clock
 * before each query, so the answer depends on the clock at query time, not at load time.
 */
#include "ProfileFixture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

class PolicyQueries : public ::testing::Test, protected test::ProfileFixture {
protected:
    // The branding key marks the profile present without touching any policy under test.
    static QByteArray marker() { return "<key>zuvo.brandingName</key><string>Acme</string>"; }

    // A null start or end leaves that key out of the profile.
    static QByteArray window(const char* start, const char* end)
    {
        QByteArray body = marker();
        if (start)
            body += "<key>zuvo.migrationWindowStart</key><string>" + QByteArray(start) + "</string>";
        if (end)
            body += "<key>zuvo.migrationWindowEnd</key><string>" + QByteArray(end) + "</string>";
        return body;
    }

    bool insideAt(const ConfigurationProfileManager& m, int hour, int minute, int second = 0)
    {
        // Uses a fixed local date, so only the time of day varies between calls.
        clock.setNow(QDateTime(QDate(2026, 6, 1), QTime(hour, minute, second), Qt::LocalTime));
        return m.isWithinMigrationWindow();
    }
};

TEST_F(PolicyQueries, CategoryRules)
{
    // Without any store every category is allowed.
    const ConfigurationProfileManager none(ManagedPreferences(dir.file(QStringLiteral("absent")), ::geteuid()), clock);
    EXPECT_TRUE(none.isCategoryAllowed(QStringLiteral("anything")));

    // allowedDataCategories is itself a marker, so no branding key is needed; matching is
    // case-sensitive, so 'UserFiles' fails.
    const auto one = load("<key>zuvo.allowedDataCategories</key><array><string>userFiles</string></array>");
    EXPECT_TRUE(one->isCategoryAllowed(QStringLiteral("userFiles")));
    EXPECT_FALSE(one->isCategoryAllowed(QStringLiteral("UserFiles")));
    EXPECT_FALSE(one->isCategoryAllowed(QStringLiteral("keychain")));

    // An empty list restricts nothing.
    const auto empty = load("<key>zuvo.allowedDataCategories</key><array/>");
    EXPECT_TRUE(empty->isCategoryAllowed(QStringLiteral("keychain")));
}

TEST_F(PolicyQueries, ConnectionTypeRules)
{
    const auto onlyThunderbolt =
        load(marker() + "<key>zuvo.allowedConnectionTypes</key><array><string>thunderbolt</string></array>");
    EXPECT_FALSE(onlyThunderbolt->isConnectionTypeAllowed(ConnectionType::wifi));
    EXPECT_FALSE(onlyThunderbolt->isConnectionTypeAllowed(ConnectionType::ethernet));
    EXPECT_TRUE(onlyThunderbolt->isConnectionTypeAllowed(ConnectionType::thunderbolt));
    // With no connection-type key every type is allowed.
    const auto none = load(marker());
    EXPECT_TRUE(none->isConnectionTypeAllowed(ConnectionType::wifi));
}

TEST_F(PolicyQueries, MigrationWindow)
{
    struct Case {
        const char* start;
        const char* end;
        std::vector<std::pair<QTime, bool>> times;
    };
    // Both ends are inclusive to the whole minute: 17:00:59 is still inside a window ending at
    // 17:00, and 17:01 is outside. A start later than the end wraps past midnight. Equal ends give
    // a one-minute window. A missing or unreadable end such as '25:00' lifts the restriction
    // entirely.
    const std::vector<Case> cases = {
        {"09:00", "17:00",
         {{{9, 0}, true}, {{12, 0}, true}, {{17, 0}, true}, {{17, 0, 59}, true}, {{8, 59}, false}, {{17, 1}, false}}},
        {"22:00", "06:00",
         {{{22, 0}, true}, {{23, 30}, true}, {{0, 0}, true}, {{6, 0}, true}, {{6, 1}, false}, {{12, 0}, false}, {{21, 59}, false}}},
        {"12:00", "12:00", {{{12, 0}, true}, {{12, 0, 59}, true}, {{12, 1}, false}, {{11, 59}, false}}},
        {"09:00", nullptr, {{{3, 0}, true}, {{23, 0}, true}}},
        {"09:00", "25:00", {{{3, 0}, true}}},
    };
    for (const auto& c : cases) {
        const auto m = load(window(c.start, c.end));
        for (const auto& [time, expected] : c.times) {
            EXPECT_EQ(insideAt(*m, time.hour(), time.minute(), time.second()), expected)
                << c.start << "-" << (c.end ? c.end : "none") << " at " << time.toString().toStdString();
        }
    }
}

TEST_F(PolicyQueries, ManagedDeploymentFallBacks)
{
    struct Case {
        QByteArray body;
        DeploymentMode mode;
        DeploymentRole role;
        ManagedMigrationSource source;
    };
    const auto key = [](const char* name, const char* value) {
        return "<key>zuvo." + QByteArray(name) + "</key><string>" + QByteArray(value) + "</string>";
    };
    // Values must match exactly in lower case; 'Managed', or 'managed ' with a trailing space,
    // falls back per field to interactive, destination and automatic. Fields resolve
    // independently: in the last row 'thunderbolt' is kept while 'Source' falls back.
    const std::vector<Case> cases = {
        {key("deploymentMode", "managed") + key("deploymentRole", "source") + key("migrationSource", "bonjour"),
         DeploymentMode::managed, DeploymentRole::source, ManagedMigrationSource::bonjour},
        {key("deploymentMode", "Managed"), DeploymentMode::interactive, DeploymentRole::destination,
         ManagedMigrationSource::automatic},
        {key("deploymentMode", "managed ") + key("migrationSource", "Bonjour"), DeploymentMode::interactive,
         DeploymentRole::destination, ManagedMigrationSource::automatic},
        {key("migrationSource", "thunderbolt") + key("deploymentRole", "Source"), DeploymentMode::interactive,
         DeploymentRole::destination, ManagedMigrationSource::thunderbolt},
    };
    for (const auto& c : cases) {
        // Branding is copied into the resolved config in every row.
        const auto config = load(marker() + c.body)->resolvedManagedDeployment();
        EXPECT_EQ(config.deploymentMode, c.mode) << c.body.toStdString();
        EXPECT_EQ(config.deploymentRole, c.role) << c.body.toStdString();
        EXPECT_EQ(config.migrationSource, c.source) << c.body.toStdString();
        EXPECT_EQ(config.brandingName, QStringLiteral("Acme"));
    }

    const auto copied = load(marker() + key("userPrincipal", " ann ") + key("telemetryEndpoint", "https://t.example/e")
                             + "<key>zuvo.requireManagedSource</key><true/>"
                             + "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>")
                            ->resolvedManagedDeployment();
    // The principal is copied untrimmed; trimming happens only in shortUsername.
    EXPECT_EQ(copied.userPrincipal, QStringLiteral(" ann "));
    EXPECT_EQ(copied.telemetryEndpoint, QUrl(QStringLiteral("https://t.example/e")));
    EXPECT_TRUE(copied.requireManagedSource);
    EXPECT_EQ(copied.migrationCategories, QStringList{QStringLiteral("userFiles")});
    // Two resolutions of the same profile compare equal, so the config has value equality.
    EXPECT_EQ(copied, load(marker() + key("userPrincipal", " ann ") + key("telemetryEndpoint", "https://t.example/e")
                           + "<key>zuvo.requireManagedSource</key><true/>"
                           + "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>")
                          ->resolvedManagedDeployment());
}

TEST_F(PolicyQueries, RequiredKeysAndShortUsername)
{
    ManagedDeploymentConfig config;
    // A default-constructed config is interactive.
    EXPECT_TRUE(config.missingRequiredKeys().isEmpty()) << "interactive needs nothing";
    config.deploymentMode = DeploymentMode::managed;
    // Managed mode needs both keys, reported principal first.
    EXPECT_EQ(config.missingRequiredKeys(),
              (QStringList{QStringLiteral("zuvo.userPrincipal"), QStringLiteral("zuvo.managedPairingSecret")}));
    // Twenty-one characters, above the sixteen needed, so from here only the principal decides
    // what is missing.
    config.managedPairingSecret = QStringLiteral("correct horse battery");

    // shortUsername trims spaces and tabs but keeps a newline, then cuts at the first '@'. So '
    // ann ' gives 'ann', 'a@b@c' gives 'a', and '@example.org' gives an empty but present name.
    // Blank or missing principals give nullopt.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> principals = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("   \t"), std::nullopt},
        {QStringLiteral("  ann@example.org "), QStringLiteral("ann")},
        {QStringLiteral(" ann "), QStringLiteral("ann")},
        {QStringLiteral("@example.org"), QString()},
        {QStringLiteral("a@b@c"), QStringLiteral("a")},
        {QStringLiteral("\nann"), QStringLiteral("\nann")},
    };
    for (const auto& [principal, expected] : principals) {
        config.userPrincipal = principal;
        EXPECT_EQ(config.shortUsername(), expected) << principal.value_or(QStringLiteral("<none>")).toStdString();
        // The principal counts as missing exactly when it gives no short username; the empty name
        // from '@example.org' still satisfies the requirement.
        const bool blank = !expected || (principal && principal->trimmed().isEmpty() && !principal->contains(u'\n'));
        EXPECT_EQ(config.missingRequiredKeys().isEmpty(), !blank) << principal.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(PolicyQueries, AManagedProfileNeedsAPairingSecretOfSixteenCharacters)
{
    const auto key = [](const char* name, const QString& value) {
        return "<key>zuvo." + QByteArray(name) + "</key><string>" + value.toUtf8() + "</string>";
    };
    const QByteArray managed = marker() + key("deploymentMode", QStringLiteral("managed"))
                               + key("userPrincipal", QStringLiteral("ann@example.org"));
    const QStringList secretMissing{QStringLiteral("zuvo.managedPairingSecret")};
    // Length counts characters, not UTF-16 units, and sixteen is the minimum. An empty secret is
    // kept as given yet still counts as missing.
    const std::vector<std::pair<std::optional<QString>, QStringList>> cases = {
        {std::nullopt, secretMissing},
        {QString(), secretMissing},
        {QStringLiteral("fifteen-chars!!"), secretMissing},
        {QStringLiteral("sixteen-chars!!!"), {}},
        // Fifteen characters that take sixteen UTF-16 units.
        {QStringLiteral("fourteen-chars") + QString::fromUcs4(U"\U0001F511"), secretMissing},
        {QStringLiteral("fifteen-chars!!") + QString::fromUcs4(U"\U0001F511"), {}},
    };
    for (const auto& [secret, missing] : cases) {
        const auto m = load(managed + (secret ? key("managedPairingSecret", *secret) : QByteArray()));
        const auto config = m->resolvedManagedDeployment();
        EXPECT_EQ(config.managedPairingSecret, secret);
        EXPECT_EQ(config.missingRequiredKeys(), missing) << secret.value_or(QStringLiteral("<none>")).size();
    }

    // Without principal or secret both keys are listed, principal first.
    const auto both = load(marker() + key("deploymentMode", QStringLiteral("managed")));
    EXPECT_EQ(both->resolvedManagedDeployment().missingRequiredKeys(),
              (QStringList{QStringLiteral("zuvo.userPrincipal"), QStringLiteral("zuvo.managedPairingSecret")}));
    // An interactive profile requires nothing, even with a principal set.
    const auto interactive = load(marker() + key("userPrincipal", QStringLiteral("ann")));
    EXPECT_TRUE(interactive->resolvedManagedDeployment().missingRequiredKeys().isEmpty());
    // A boolean where a string is expected reads as absent, so the secret is reported missing.
    const auto wrongType = load(managed + "<key>zuvo.managedPairingSecret</key><true/>");
    EXPECT_FALSE(wrongType->managedPairingSecret());
    EXPECT_EQ(wrongType->resolvedManagedDeployment().missingRequiredKeys(), secretMissing);
}

TEST_F(PolicyQueries, ExpectedApplicationsInlineThenFile)
{
    const QString file = dir.write(QStringLiteral("apps.json"),
                                   R"({"apps":[{"bundleID":"org.example.file"}]})");
    const QByteArray pathKey = "<key>zuvo.mdmAppManifestPath</key><string>" + file.toUtf8() + "</string>";
    const QByteArray goodInline =
        "<key>zuvo.mdmAppManifestJSON</key><string>{\"apps\":[{\"bundleID\":\"org.example.inline\"}]}</string>";
    const QByteArray badInline = "<key>zuvo.mdmAppManifestJSON</key><string>{not json</string>";

    // Inline JSON takes precedence over the file path when it decodes.
    const auto inlineWins = load(marker() + goodInline + pathKey)->loadMDMAppManifest();
    ASSERT_TRUE(inlineWins);
    EXPECT_EQ(inlineWins->apps.front().bundleID, QStringLiteral("org.example.inline"));

    // Inline text that fails to decode falls back to the path instead of failing the whole load.
    const auto fallsBack = load(marker() + badInline + pathKey)->loadMDMAppManifest();
    ASSERT_TRUE(fallsBack);
    EXPECT_EQ(fallsBack->apps.front().bundleID, QStringLiteral("org.example.file"));

    // No keys, undecodable inline text with no path, or a path that does not exist each give no
    // manifest.
    EXPECT_FALSE(load(marker())->loadMDMAppManifest());
    EXPECT_FALSE(load(marker() + badInline)->loadMDMAppManifest());
    EXPECT_FALSE(load(marker() + "<key>zuvo.mdmAppManifestPath</key><string>/nonexistent/apps.json</string>")
                     ->loadMDMAppManifest());
}

} // namespace
} // namespace zuvo
