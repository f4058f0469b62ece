/*
 * Fills the developer-tools detector and plan the first time the sheet needs them. onAppear()
 * stops once the detector has scanned. In demo mode it installs a fixed inventory synchronously
 * and marks it scanned; otherwise it starts scanThenPlan, a coroutine that scans the home folder
 * and then builds the plan. Both paths end in buildPlan, which passes the profile's policy flags
 * to the plan. The architecture-mismatch flag comes from the scanned source architecture, while
 * the demo always passes false.
 */
#include "UI/EngineeringTools/EngineeringToolsLoader.h"

#include "App/AppState.h"
#include "App/DemoEngineeringTools.h"
#include "Platform/HostIdentity.h"

namespace zuvo {

void EngineeringToolsLoader::onAppear(AppState& appState)
{
    if (appState.engToolsDetector().hasScanned())
        return;
    // Demo mode is checked only after hasScanned(), and loadDemoInventory marks the detector
    // scanned, so the demo inventory is installed once too.
    if (appState.demoMode()) {
        loadDemoInventory(appState);
        return;
    }
    // The returned task is not awaited. onAppear returns while the scan is suspended, and the plan
    // is built later when the scan resumes.
    scanThenPlan(&appState);
}

// AppState is held through a QPointer so that, after the co_await, its destruction during the scan
// is noticed instead of being dereferenced.
QCoro::Task<> EngineeringToolsLoader::scanThenPlan(QPointer<AppState> appState)
{
    const ConfigurationProfileManager& profile = appState->profileManager();
    co_await appState->engToolsDetector().scan(appState->homeFolder(), HostIdentity::loginName(),
                                               profile.engineeringToolsDevDirectoriesAllowed(),
                                               profile.engineeringToolsSensitiveOptInAllowed());
    // AppState may have been destroyed while the scan ran; then no plan is built.
    if (!appState)
        co_return;
    // The destination is taken to be arm64; anything else, unknown included, differs from it.
    buildPlan(*appState, appState->engToolsDetector().inventory().sourceArchitecture != QLatin1String("arm64"));
}

void EngineeringToolsLoader::loadDemoInventory(AppState& appState)
{
    EngineeringToolsDetector& detector = appState.engToolsDetector();
    // The clock's current time is passed in so the demo inventory's timestamps are relative to
    // now.
    detector.setInventory(demoInventory(appState.clock().now()));
    // Marking the detector scanned makes every later onAppear return early, keeping the demo plan
    // and the user's choices in it.
    detector.markScanned();
    // The demo never reports an architecture mismatch.
    buildPlan(appState, false);
}

void EngineeringToolsLoader::buildPlan(AppState& appState, bool architectureMismatch)
{
    const ConfigurationProfileManager& profile = appState.profileManager();
    // The plan takes the sensitive opt-in before the development-directories flag, the reverse of
    // the scan's argument order.
    appState.engToolsPlan().buildFromInventory(appState.engToolsDetector().inventory(), architectureMismatch,
                                               profile.engineeringToolsSensitiveOptInAllowed(),
                                               profile.engineeringToolsDevDirectoriesAllowed());
}

// Starts from the application's shared demo inventory and replaces its dotfiles and development
// directories wholesale, keeping the rest.
EngineeringToolsInventory EngineeringToolsLoader::demoInventory(const QDateTime& now)
{
    // The sheet's demonstration is the application's, with the configuration entries and the
    // repositories a fuller scan would find.
    EngineeringToolsInventory inventory = demoEngineeringInventory(now);

    // Three of the five entries are marked sensitive and carry a reason; the other two carry none.
    inventory.dotfiles = {
        demoDotfile(".gitconfig", 890, false, "Git configuration"),
        demoDotfile(".ssh", 12'400, true, "SSH keys and configuration",
                    "Contains private keys used for server and Git access"),
        demoDotfile(".aws", 3'200, true, "AWS credentials", "Contains AWS access keys and secret keys"),
        demoDotfile(".docker", 8'100, true, "Docker configuration", "May contain registry authentication tokens"),
        demoDotfile(".cargo", 340'000'000ULL, false, "Rust/Cargo configuration and binaries"),
    };

    // The folders' totals are made up on their own: they are not the sums of their repositories.
    inventory.devDirectories = {
        demoDevDirectory("Projects", 14'200'000'000ULL, 48'230,
                         {{"zuvo", 245'000'000ULL},
                          {"mobile-client", 1'800'000'000ULL},
                          {"data-pipeline", 420'000'000ULL},
                          {"marketing-site", 890'000'000ULL},
                          {"api-gateway", 2'100'000'000ULL},
                          {"ios-app", 3'400'000'000ULL},
                          {"design-system", 156'000'000ULL},
                          {"infra-terraform", 34'000'000ULL}}),
        demoDevDirectory("Developer", 2'100'000'000ULL, 12'400,
                         {{"dotfiles", 12'000'000ULL}, {"scripts", 8'000'000ULL}, {"homebrew-tap", 4'000'000ULL}}),
    };
    return inventory;
}

} // namespace zuvo
