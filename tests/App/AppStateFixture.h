#pragma once

#include "App/AppState.h"
#include "support/FakeAccounts.h"
#include "support/FakeClock.h"
#include "support/FakeDiscoveryBackend.h"
#include "support/PlistFixture.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

namespace zuvo::test {

// Nothing of an account is listed or measured: no category, folder, application or developer
// tool, and no listing under way.
inline void expectNothingListed(const SelectionController& selection)
{
    EXPECT_TRUE(selection.categories().isEmpty());
    EXPECT_TRUE(selection.customFolders().isEmpty());
    EXPECT_TRUE(selection.homeFolders().isEmpty());
    EXPECT_FALSE(selection.isListingHomeFolders());
    EXPECT_TRUE(selection.applications().isEmpty());
    EXPECT_FALSE(selection.isCheckingApplications());
    EXPECT_EQ(selection.engineeringInventory(), EngineeringToolsInventory());
    EXPECT_FALSE(selection.hasScannedEngineeringTools());
    EXPECT_FALSE(selection.isScanningEngineeringTools());
    EXPECT_TRUE(selection.engineeringItems().isEmpty());
    EXPECT_FALSE(selection.hasPlan());
}

// What differs between the application states a test builds.
struct AppStateOptions {
    // The property-list body of a profile (a marker key is added); none: no profile.
    std::optional<QByteArray> profile;
    // Another machine in the same test gets a folder and a clock of its own; also its host name.
    QString name = QStringLiteral("laptop");
    // The machine's host name, when it is not its name.
    std::optional<QString> hostName;
    FakeClock* clock = nullptr;
    ManagedCoordinatorFactory managedCoordinatorFactory;
    // The accounts the mapper lists; none: the fixture's `accounts`, as the user "tester", who
    // runs the application.
    std::optional<LocalAccountScan> accountScan;
    // The device-management check of a receiving home; none: one that finds nothing.
    std::function<MDMSafetyResult(const QString& homeFolder)> safetyCheck;
    // The link a connection runs over; none: the machine's own reading (loopback names none).
    std::function<std::optional<ConnectionType>(const QHostAddress&)> linkOf;
    // The home of the user running the application; none: a folder of the machine's own.
    std::optional<QString> home;
    // The user running the application, and whether the application runs as root; none: "tester",
    // and as the test runs.
    std::optional<QString> loginName;
    std::optional<bool> runsAsRoot;
    // The privileged helper's client; none: one that finds no helper.
    HelperInstaller* helper = nullptr;
    // The applications installed for the account of a home, and the size of an application's
    // folder in it; none: nothing installed, and every folder empty (so none is listed).
    std::function<InstalledAppSet(const QString& homeFolder)> installedApplications;
    std::function<quint64(const QString& homeFolder, const QString& folder)> applicationFolderSize;
};

// Builds application states on fixtures: a home folder, logs and profile of their own in a
// temporary folder, the fake clock, the in-process DNS-SD network and a TLS listener on
// loopback. No watcher, poll or probe reaches the machine, and no scan lists its accounts.
class AppStateFixture {
public:
    using Options = AppStateOptions;

    TempDir dir;
    FakeClock clock;
    std::shared_ptr<FakeDiscoveryBackend> network = std::make_shared<FakeDiscoveryBackend>();
    // The accounts of the machine, unless a test names others; none to begin with.
    FakeAccounts accounts;
    // A client that finds no privileged helper, and never asks the machine's.
    HelperInstaller noHelper;

    QString homeOf(const QString& name = QStringLiteral("laptop")) const
    {
        return dir.file(name + QStringLiteral("/home"));
    }

    AppServices services(const Options& options)
    {
        FakeClock& machineClock = options.clock ? *options.clock : clock;
        const QString root = options.name + QLatin1Char('/');
        const QString home = options.home ? *options.home : dir.mkdir(root + QStringLiteral("home"));

        AppServices services;
        services.clock = &machineClock;
        services.homeFolder = home;
        services.hostName = options.hostName.value_or(options.name);
        services.loginName = options.loginName.value_or(QStringLiteral("tester"));
        // Not this machine's firmware: a serial a test can look for.
        services.serialNumber = [] { return QStringLiteral("SERIAL-OF-THIS-MACHINE"); };
        services.runsAsRoot = options.runsAsRoot.value_or(::geteuid() == 0);
        // The made-up machine's accounts are no accounts of this computer's: each owns the home
        // its database lists.
        services.ownsHome = [](const QString&, const QString&) { return true; };
        services.helper = options.helper ? options.helper : &noHelper;
        const QString profilePath = options.profile
            ? dir.write(root + QStringLiteral("profile.plist"),
                        plistDictionary("<key>zuvo.brandingName</key><string>Acme</string>" + *options.profile), 0644)
            : dir.file(root + QStringLiteral("no-profile.plist"));
        services.profileManager
            = std::make_unique<ConfigurationProfileManager>(ManagedPreferences(profilePath, ::geteuid()), machineClock);
        services.categoryManager = std::make_unique<DataCategoryManager>(machineClock);

        ConnectionManager::Dependencies connection;
        connection.clock = &machineClock;
        connection.discovery = network;
        connection.interfaceAddresses = [] { return std::vector<InterfaceAddress>{}; };
        connection.listenAddress = QHostAddress::LocalHost;
        if (options.linkOf)
            connection.linkOf = options.linkOf;
        services.connectionManager = std::make_unique<ConnectionManager>(std::move(connection));

        services.migrationLogger
            = std::make_unique<MigrationLogger>(dir.file(root + QStringLiteral("logs")), machineClock);
        services.prefStager
            = std::make_unique<PrefStager>(PrefStager::stagingRootFor(home), home, machineClock);
        services.installWatcher = std::make_unique<AppInstallWatcher>(QStringList{}, false);
        services.homebrewWatcher = std::make_unique<HomebrewWatcher>(
            QStringList{}, HomebrewWatcher::kPollInterval, machineClock);
        services.stagedPrefService = std::make_unique<StagedPrefService>(
            *services.prefStager, *services.installWatcher, *services.homebrewWatcher);
        services.appCompatibility = std::make_unique<AppCompatibilityManager>(AppCompatibilityManager::Environment{
            options.installedApplications ? options.installedApplications
                                          : [](const QString&) { return InstalledAppSet{}; },
            options.applicationFolderSize ? options.applicationFolderSize
                                          : [](const QString&, const QString&) { return quint64(0); },
            [](const QUrl&) {},
            std::nullopt,
        });
        services.userMapper = std::make_unique<UserAccountMapper>(
            options.accountScan ? *options.accountScan : accounts.scan(QStringLiteral("tester")));
        services.permissionsCorrector = std::make_unique<PermissionsCorrector>();
        services.homeFolderScanner = std::make_unique<HomeFolderScanner>();
        services.engToolsDetector = std::make_unique<EngineeringToolsDetector>(EngineeringToolsEnvironment{});
        services.engToolsPlan = std::make_unique<EngineeringMigrationPlan>();
        services.spaceValidator = std::make_unique<SpaceValidator>();
        services.preflightChecker = std::make_unique<PreflightChecker>(PreflightChecker::Probes{
            [home] { return home; },
            [] { return true; },
            [] { return QStringList{}; },
        });
        services.destinationSafetyCheck
            = options.safetyCheck ? options.safetyCheck : [](const QString&) { return MDMSafetyResult(); };
        services.managedCoordinatorFactory = options.managedCoordinatorFactory;
        return services;
    }

    std::unique_ptr<AppState> make(const Options& options = {})
    {
        return std::make_unique<AppState>(services(options));
    }

    std::unique_ptr<AppState> make(const QByteArray& profile)
    {
        Options options;
        options.profile = profile;
        return make(options);
    }

    // The catalogue loaded under the state's profile, the user files alone selected.
    static void selectOnlyUserFiles(AppState& state)
    {
        DataCategoryManager& categories = state.categoryManager();
        categories.loadCategories(state.profileManager());
        QList<DataCategory> userFiles = categories.categories();
        for (DataCategory& category : userFiles)
            category.isSelected = category.id == QLatin1String("userFiles");
        categories.setCategories(userFiles);
    }
};

} // namespace zuvo::test
