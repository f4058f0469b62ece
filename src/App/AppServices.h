#pragma once

#include "App/ManagedCoordinator.h"
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "ConnectionManager/ConnectionManager.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/HomeFolderScanner.h"
#include "DataCategories/Preflight/AppCompatibilityManager.h"
#include "DataCategories/Preflight/PreflightChecker.h"
#include "DataCategories/Preflight/SpaceValidator.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsDetector.h"
#include "Helpers/HelperInstaller.h"
#include "Logging/MigrationLogger.h"
#include "Platform/Clock.h"
#include "PrefRestore/AppInstallWatcher.h"
#include "PrefRestore/HomebrewWatcher.h"
#include "PrefRestore/PrefStager.h"
#include "PrefRestore/StagedPrefService.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/Files/MDMSafetyChecker.h"

#include <QString>

#include <functional>
#include <memory>

namespace zuvo {

// The long-lived services of the application, built once and handed whole to the application
// state, which owns them from then on. system() builds the real ones; tests build their own
// from fixtures and fakes.
struct AppServices {
    // The clock of the per-migration objects (progress, engines, the demo's ticks).
    Clock* clock = &Clock::system();
    // The home folder of the user running the application, scanned on the source.
    QString homeFolder;
    // The running account's own home, which for root is root's whatever home it serves;
    // `homeFolder` when empty.
    QString ownHomeFolder;
    // How this machine and the user running the application are named to the peer, on the
    // screens and in the migration log.
    QString hostName;
    QString loginName;
    // This machine's serial number as the migration log names it, read when a record starts.
    std::function<QString()> serialNumber = &MigrationLogger::machineSerialNumber;
    // The application runs as root, which writes into the home of any account that owns it, as
    // `ownsHome` tells.
    bool runsAsRoot = false;
    ReceivingHomeAccess::HomeOwnership ownsHome = &ReceivingHomeAccess::ownsHome;
    // The privileged helper's client; none: the process's own.
    HelperInstaller* helper = nullptr;

    // Read once for the life of the process: a demonstration's session asks the same.
    std::shared_ptr<ConfigurationProfileManager> profileManager;
    std::unique_ptr<DataCategoryManager> categoryManager;
    std::unique_ptr<ConnectionManager> connectionManager;
    std::unique_ptr<MigrationLogger> migrationLogger;
    // The staged-preference service and the three parts it works with.
    std::unique_ptr<PrefStager> prefStager;
    std::unique_ptr<AppInstallWatcher> installWatcher;
    std::unique_ptr<HomebrewWatcher> homebrewWatcher;
    std::unique_ptr<StagedPrefService> stagedPrefService;
    std::unique_ptr<AppCompatibilityManager> appCompatibility;
    std::unique_ptr<UserAccountMapper> userMapper;
    std::unique_ptr<PermissionsCorrector> permissionsCorrector;
    std::unique_ptr<HomeFolderScanner> homeFolderScanner;
    std::unique_ptr<EngineeringToolsDetector> engToolsDetector;
    std::unique_ptr<EngineeringMigrationPlan> engToolsPlan;
    std::unique_ptr<SpaceValidator> spaceValidator;
    std::unique_ptr<PreflightChecker> preflightChecker;

    // The device-management check of a receiving home folder; blocks while the platform's tools
    // run.
    std::function<MDMSafetyResult(const QString& homeFolder)> destinationSafetyCheck
        = [](const QString& homeFolder) { return MDMSafetyChecker::checkDestination(homeFolder); };

    // Makes the managed-mode coordinator; without one, managed mode starts nothing.
    ManagedCoordinatorFactory managedCoordinatorFactory;

    // The real services in their fixed order, none of them started: the profile is read now,
    // the TLS identity is made and the stored migration logs are loaded, nothing else happens.
    // `profile` is the program's managed preferences (see programManagedPreferences()).
    static AppServices system(ManagedCoordinatorFactory managedCoordinatorFactory = {},
                              const ManagedPreferences& profile = ManagedPreferences());
};

} // namespace zuvo
