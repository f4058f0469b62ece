/*
 * Maps each migration step to a factory that builds that step's screen for a given AppState.
 * standard() registers one factory per step from welcome through complete. make() looks up a step
 * and, for a step with no factory, builds a StepPlaceholder labelled with the step's display name
 * instead.
 */
#include "App/Shell/ScreenTable.h"

#include "UI/Components/PairingCodeView.h"
#include "UI/Complete/CompleteView.h"
#include "UI/Components/StepPlaceholder.h"
#include "UI/Discovery/DiscoveryView.h"
#include "UI/Manifest/ManifestView.h"
#include "UI/Preflight/PreFlightSummaryView.h"
#include "UI/Preflight/PreflightView.h"
#include "UI/Progress/TransferProgressView.h"
#include "UI/RoleSelection/RoleSelectionView.h"
#include "UI/UserMapping/UserMappingView.h"
#include "UI/Welcome/WelcomeView.h"

namespace zuvo {

void ScreenTable::set(MigrationStep step, Factory factory)
{
    // Setting a step a second time keeps only the later factory.
    m_factories[step] = std::move(factory);
}

QWidget* ScreenTable::make(MigrationStep step, AppState& appState) const
{
    const auto factory = m_factories.find(step);
    // An unregistered step still gets a screen rather than nothing.
    if (factory == m_factories.end())
        return new StepPlaceholder(displayName(step));
    // The factory's widget is returned with no parent set here, so the caller must give it one or
    // delete it.
    return factory->second(appState);
}

ScreenTable ScreenTable::standard()
{
    // Ten steps are registered, and each call of a factory makes a new view bound to the AppState
    // passed to make().
    ScreenTable table;
    table.set(MigrationStep::welcome, [](AppState& appState) { return new WelcomeView(appState); });
    table.set(MigrationStep::roleSelection, [](AppState& appState) { return new RoleSelectionView(appState); });
    table.set(MigrationStep::discovery, [](AppState& appState) { return new DiscoveryView(appState); });
    table.set(MigrationStep::pairing, [](AppState& appState) { return new PairingCodeView(appState); });
    table.set(MigrationStep::userMapping, [](AppState& appState) { return new UserMappingView(appState); });
    table.set(MigrationStep::manifest, [](AppState& appState) { return new ManifestView(appState); });
    table.set(MigrationStep::preflight, [](AppState& appState) { return new PreflightView(appState); });
    table.set(MigrationStep::preflightSummary, [](AppState& appState) { return new PreFlightSummaryView(appState); });
    table.set(MigrationStep::progress, [](AppState& appState) { return new TransferProgressView(appState); });
    table.set(MigrationStep::complete, [](AppState& appState) { return new CompleteView(appState); });
    return table;
}

} // namespace zuvo
