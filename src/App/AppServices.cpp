#include "App/AppServices.h"

#include "Platform/AppPaths.h"
#include "Platform/DiskUsage.h"
#include "Platform/InstalledApplications.h"
#include "Platform/RunningProcesses.h"

#include <QDesktopServices>
#include <QDir>

#include <array>

namespace zuvo {

namespace {

// The installed applications as the compatibility list compares against them: every
// identifier, and the names of the application bundles.
InstalledAppSet installedApplications()
{
    const InstalledApplications applications;
    InstalledAppSet installed;
    for (const QString& identifier : applications.identifiers())
        installed.bundleIdentifiers.insert(identifier);
    for (const QString& folder : applications.bundleFolders()) {
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot))
            installed.names.insert(name.chopped(4));
    }
    return installed;
}

struct RunningBrowser {
    const char* identifier;
    // What its program is called, as the browser-data category looks for it.
    const char* processName;
};

// The readiness checks name browsers by application identifier; a process table knows programs
// by name only.
constexpr std::array kRunningBrowsers{
    RunningBrowser{"com.apple.Safari", "Safari"},
    RunningBrowser{"com.google.Chrome", "Google Chrome"},
    RunningBrowser{"org.mozilla.firefox", "firefox"},
    RunningBrowser{"company.thebrowser.Browser", "Arc"},
};

QStringList runningBrowserIdentifiers()
{
    const RunningProcesses processes;
    QStringList identifiers;
    for (const RunningBrowser& browser : kRunningBrowsers) {
        if (processes.isRunning(QString::fromLatin1(browser.processName)))
            identifiers.append(QString::fromLatin1(browser.identifier));
    }
    return identifiers;
}

} // namespace

AppServices AppServices::system(ManagedCoordinatorFactory managedCoordinatorFactory, const ManagedPreferences& profile)
{
    AppServices services;
    services.clock = &Clock::system();
    services.homeFolder = AppPaths::homeFolder();
    services.profileManager = std::make_unique<ConfigurationProfileManager>(profile);
    services.categoryManager = std::make_unique<DataCategoryManager>(*services.clock);
    services.connectionManager = std::make_unique<ConnectionManager>();
    services.migrationLogger = std::make_unique<MigrationLogger>();

    services.prefStager = std::make_unique<PrefStager>(PrefStager::stagingRootFor(services.homeFolder),
                                                       services.homeFolder, *services.clock);
    services.installWatcher = std::make_unique<AppInstallWatcher>(QStringList{}, true);
    services.homebrewWatcher = std::make_unique<HomebrewWatcher>(
        HomebrewWatcher::defaultCandidatePaths(), HomebrewWatcher::kPollInterval, *services.clock);
    services.stagedPrefService = std::make_unique<StagedPrefService>(*services.prefStager, *services.installWatcher,
                                                                     *services.homebrewWatcher);

    // This platform has no application store to look applications up in.
    services.appCompatibility = std::make_unique<AppCompatibilityManager>(AppCompatibilityManager::Environment{
        services.homeFolder,
        &installedApplications,
        &DiskUsage::sizeOfDirectory,
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
        std::nullopt,
    });
    services.userMapper = std::make_unique<UserAccountMapper>();
    services.permissionsCorrector = std::make_unique<PermissionsCorrector>();
    services.homeFolderScanner = std::make_unique<HomeFolderScanner>();
    services.engToolsDetector = std::make_unique<EngineeringToolsDetector>();
    services.engToolsPlan = std::make_unique<EngineeringMigrationPlan>();
    services.spaceValidator = std::make_unique<SpaceValidator>();
    services.preflightChecker =
        std::make_unique<PreflightChecker>(PreflightChecker::systemProbes(&runningBrowserIdentifiers));
    services.managedCoordinatorFactory = std::move(managedCoordinatorFactory);
    return services;
}

} // namespace zuvo
