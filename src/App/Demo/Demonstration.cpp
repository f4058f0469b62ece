#include "App/Demo/Demonstration.h"

#include "App/AppState.h"
#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoPeerLink.h"
#include "Platform/DeviceManagementProbe.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Accounts/LocalAccountScan.h"

#include <QDesktopServices>

namespace zuvo {

namespace demonstration {
namespace {

// A network on which nothing is announced, found or resolved.
class Nowhere : public DiscoveryBackend {
public:
    std::unique_ptr<DiscoveryHandle> registerService(const QString&, const QString&, quint16,
                                                     std::function<void(const RegistrationResult&)>) override
    {
        return nullptr;
    }
    std::unique_ptr<DiscoveryHandle> browse(const QString&, std::function<void(const BrowseEvent&)>) override
    {
        return nullptr;
    }
    std::unique_ptr<DiscoveryHandle> resolve(const ServiceEndpoint&,
                                             std::function<void(const ResolveResult&)>) override
    {
        return nullptr;
    }
    NetworkInterface describeInterface(std::uint32_t) const override { return {}; }
};

} // namespace
} // namespace demonstration

std::unique_ptr<AppState> Demonstration::make(const Session& migration)
{
    auto demonstration = std::make_unique<AppState>(services(migration), &Demonstration::world);
    // Its made-up sources are there from the start, over Thunderbolt.
    demonstration->peerLink().browse();
    demonstration->connectionManager().setActiveTransport(ConnectionType::thunderbolt);
    demonstration->goToNext();
    return demonstration;
}

AppServices Demonstration::services(const Session& migration)
{
    const AppServices& real = migration.services();
    Clock& clock = *real.clock;
    const QString home = DemoAccountListing::sourceHome();

    AppServices services;
    services.clock = &clock;
    services.homeFolder = home;
    // Only made-up computers take part in the story: this one's name is none of its business.
    services.hostName = QString::fromUtf8(kHostName);
    services.loginName = QString::fromLatin1(DemoAccountListing::kSourceUsername);
    // The firmware of this machine is none of the story's business.
    services.serialNumber = [] { return QStringLiteral("Unknown"); };
    services.helper = real.helper;
    services.profileManager = real.profileManager;
    services.categoryManager = std::make_unique<DataCategoryManager>(clock);

    ConnectionManager::Dependencies connection;
    connection.clock = &clock;
    connection.discovery = std::make_shared<demonstration::Nowhere>();
    connection.interfaceAddresses = [] { return std::vector<InterfaceAddress>{}; };
    connection.listenAddress = QHostAddress::LocalHost;
    connection.linkOf = [](const QHostAddress&) { return std::optional<ConnectionType>(); };
    services.connectionManager = std::make_unique<ConnectionManager>(std::move(connection));
    services.migrationLogger = MigrationLogger::keptInMemory(clock);

    // Stages nothing: with no home to place into, it refuses every file, and it neither makes
    // nor looks for this program's own folders.
    services.prefStager = std::make_unique<PrefStager>(PrefStager::stagingRootFor(home), QString(), clock);
    services.installWatcher = std::make_unique<AppInstallWatcher>(QStringList{}, false);
    services.homebrewWatcher = std::make_unique<HomebrewWatcher>(QStringList{}, HomebrewWatcher::kPollInterval, clock);
    services.stagedPrefService = std::make_unique<StagedPrefService>(*services.prefStager, *services.installWatcher,
                                                                     *services.homebrewWatcher);
    services.appCompatibility = std::make_unique<AppCompatibilityManager>(AppCompatibilityManager::Environment{
        [](const QString&) { return InstalledAppSet{}; },
        [](const QString&, const QString&) { return quint64(0); },
        // The made-up applications' store pages are real web pages.
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
        std::nullopt,
    });
    // Its accounts are listed by its world; the mapper never scans, nor asks who runs it.
    services.userMapper = std::make_unique<UserAccountMapper>(
        LocalAccountScan(UserDatabase(), DeviceManagementProbe(), services.loginName));
    services.permissionsCorrector = std::make_unique<PermissionsCorrector>();
    services.homeFolderScanner = std::make_unique<HomeFolderScanner>();
    services.engToolsDetector = std::make_unique<EngineeringToolsDetector>(EngineeringToolsEnvironment{});
    services.engToolsPlan = std::make_unique<EngineeringMigrationPlan>();
    services.spaceValidator = std::make_unique<SpaceValidator>();
    // The made-up computer is plugged in, runs no browser and reads its home.
    services.preflightChecker = std::make_unique<PreflightChecker>(PreflightChecker::Probes{
        [home] { return home; },
        [] { return true; },
        [] { return QStringList{}; },
        [](const QString&) { return true; },
    });
    services.destinationSafetyCheck = [](const QString&) { return DemoAccountListing::safety(); };
    return services;
}

SessionWorld Demonstration::world(Session& session)
{
    SessionWorld world;
    world.peers = std::make_unique<DemoPeerLink>(session);
    world.accounts = std::make_unique<DemoAccountListing>(session.userMapper());
    world.home = std::make_unique<DemoHomeSurvey>(session);
    world.madeUp = true;
    return world;
}

} // namespace zuvo
