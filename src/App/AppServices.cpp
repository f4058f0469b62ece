/*
 * Builds the real long-lived services for one run of the application. It reads this machine's
 * paths and identity and clears saves that a killed process left half-written. It then creates
 * each service, in an order where every one that takes a reference to another (the clock, the
 * stager, the two watchers) is created after it. Two local helpers are handed on as functions
 * rather than called here. One gathers the installed applications into lookup sets for the
 * compatibility list; the other names the browsers that are running, for the preflight checks.
 */
#include "App/AppServices.h"

#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "DataCategories/SizeCalculator.h"
#include "Platform/AppPaths.h"
#include "Platform/HostIdentity.h"
#include "Platform/InstalledApplications.h"
#include "Platform/RunningProcesses.h"
#include "Transfer/TransferLeftovers.h"

#include <QDesktopServices>

#include <unistd.h>

namespace zuvo {

namespace {

// The applications installed for the account whose home is `homeFolder`, as the compatibility
// list compares against them: every identifier, and the names an application's folder may have.
InstalledAppSet installedApplications(const QString& homeFolder)
{
    // Identifiers go into one set unchanged, and their lowercased forms go into the name set. For
    // example, "Org.Example.Viewer" adds "org.example.viewer" and, through its last dot-separated
    // part, "viewer". An identifier without a dot adds the same lowercased name twice, which the
    // set keeps once.
    InstalledAppSet installed;
    const InstalledApplications applications(InstalledApplications::defaultDesktopEntryFolders(homeFolder));
    for (const QString& identifier : applications.identifiers()) {
        installed.bundleIdentifiers.insert(identifier);
        installed.names.insert(identifier.toLower());
        installed.names.insert(identifier.section(QLatin1Char('.'), -1).toLower());
    }
    return installed;
}

// The readiness checks name running browsers by their desktop-file identifiers.
QStringList runningBrowserIdentifiers()
{
    // One process listing is built and passed to every browser's check, instead of one listing per
    // browser.
    const RunningProcesses processes;
    QStringList identifiers;
    for (const BrowserDataHandler::BrowserInfo& browser : BrowserDataHandler::browsers()) {
        if (BrowserDataHandler::isRunning(browser, processes))
            identifiers.append(browser.identifier);
    }
    return identifiers;
}

} // namespace

AppServices AppServices::system(ManagedCoordinatorFactory managedCoordinatorFactory, const ManagedPreferences& profile)
{
    AppServices services;
    // Set first because the category manager, the stager and the Homebrew watcher take the clock
    // by reference.
    services.clock = &Clock::system();
    services.homeFolder = AppPaths::homeFolder();
    services.ownHomeFolder = AppPaths::ownHomeFolder();
    services.hostName = HostIdentity::hostName();
    services.loginName = HostIdentity::loginName();
    // An effective user ID of 0 is root, which lets the application write into other accounts'
    // homes.
    services.runsAsRoot = ::geteuid() == 0;
    services.profileManager = std::make_unique<ConfigurationProfileManager>(profile);
    services.categoryManager = std::make_unique<DataCategoryManager>(*services.clock);
    services.connectionManager = std::make_unique<ConnectionManager>();
    services.migrationLogger = std::make_unique<MigrationLogger>();
    // No transfer runs yet: what a killed process left half-saved goes.
    TransferLeftovers::removeInterruptedSaves();

    // What is staged is the running user's own, kept in their own home.
    services.prefStager = std::make_unique<PrefStager>(PrefStager::stagingRootFor(AppPaths::ownHomeFolder()),
                                                       AppPaths::ownHomeFolder(), *services.clock);
    services.installWatcher = std::make_unique<AppInstallWatcher>(QStringList{}, true);
    services.homebrewWatcher = std::make_unique<HomebrewWatcher>(
        HomebrewWatcher::defaultCandidatePaths(), HomebrewWatcher::kPollInterval, *services.clock);
    // Takes references to three heap objects held by unique_ptr. Moving the returned struct moves
    // only the pointers, so these references stay valid after system() returns.
    services.stagedPrefService = std::make_unique<StagedPrefService>(*services.prefStager, *services.installWatcher,
                                                                     *services.homebrewWatcher);

    // The opener lambda drops the boolean that QDesktopServices::openUrl returns.
    services.appCompatibility = std::make_unique<AppCompatibilityManager>(AppCompatibilityManager::Environment{
        &installedApplications,
        &SizeCalculator::measureApplicationFolder,
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
        QUrl(QLatin1String(AppCompatibilityManager::kStoreBase)),
    });
    services.userMapper = std::make_unique<UserAccountMapper>();
    services.permissionsCorrector = std::make_unique<PermissionsCorrector>();
    services.homeFolderScanner = std::make_unique<HomeFolderScanner>();
    services.engToolsDetector = std::make_unique<EngineeringToolsDetector>();
    services.engToolsPlan = std::make_unique<EngineeringMigrationPlan>();
    services.spaceValidator = std::make_unique<SpaceValidator>();
    // The browser function is passed uncalled, so the running browsers are looked up each time a
    // probe runs, not at start-up.
    services.preflightChecker =
        std::make_unique<PreflightChecker>(PreflightChecker::systemProbes(&runningBrowserIdentifiers));
    // An empty factory is kept empty, and managed mode then starts nothing.
    services.managedCoordinatorFactory = std::move(managedCoordinatorFactory);
    return services;
}

} // namespace zuvo
