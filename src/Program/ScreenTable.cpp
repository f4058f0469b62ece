/*
 * Maps each wizard step to a factory that builds its screen from the shared AppState. set keeps
 * one factory per step, replacing any held before; make looks the step up and, where none is set,
 * builds a placeholder named by the step's display name, so any step yields some screen. standard
 * fills the table with one factory per view, each handing its view only the part of AppState it
 * works on.
 */
#include "Program/ScreenTable.h"

#include "App/AppState.h"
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
    // A second set for the same step overwrites the first.
    m_factories[step] = std::move(factory);
}

QWidget* ScreenTable::make(MigrationStep step, AppState& appState) const
{
    const auto factory = m_factories.find(step);
    if (factory == m_factories.end())
        return new StepPlaceholder(displayName(step));
    // Each call builds a new widget with no parent passed here, so the caller places it.
    return factory->second(appState);
}

ScreenTable ScreenTable::standard()
{
    ScreenTable table;
    table.set(MigrationStep::welcome, [](AppState& appState) { return new WelcomeView(appState.welcome()); });
    table.set(MigrationStep::roleSelection,
              [](AppState& appState) { return new RoleSelectionView(appState.pairing()); });
    table.set(MigrationStep::discovery, [](AppState& appState) { return new DiscoveryView(appState.pairing()); });
    table.set(MigrationStep::pairing, [](AppState& appState) { return new PairingCodeView(appState.pairing()); });
    table.set(MigrationStep::userMapping, [](AppState& appState) { return new UserMappingView(appState.accounts()); });
    table.set(MigrationStep::manifest, [](AppState& appState) { return new ManifestView(appState.selection()); });
    // The pre-flight screen and its summary share appState.review(), as the progress and
    // completion screens share appState.transfer().
    table.set(MigrationStep::preflight, [](AppState& appState) { return new PreflightView(appState.review()); });
    table.set(MigrationStep::preflightSummary,
              [](AppState& appState) { return new PreFlightSummaryView(appState.review()); });
    table.set(MigrationStep::progress,
              [](AppState& appState) { return new TransferProgressView(appState.transfer()); });
    table.set(MigrationStep::complete, [](AppState& appState) { return new CompleteView(appState.transfer()); });
    return table;
}

} // namespace zuvo
