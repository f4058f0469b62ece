#pragma once

#include "App/ManagedState.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "DataCategories/Preflight/PreFlightReport.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace zuvo {

class AppState;

// What the application state asks of the unattended coordinator of managed mode. The
// coordinator itself drives the application state, so it is built above it and handed in
// through a factory; it reports where it stands to the session (Session::setManagedState).
class ManagedCoordinator {
public:
    virtual ~ManagedCoordinator() = default;

    // Runs the whole unattended migration; returns when it has ended or stopped. Never throws.
    virtual QCoro::Task<> start() = 0;
    // Reports the pre-flight scan's totals; a failure is not reported back.
    virtual QCoro::Task<> postPreFlightReport(PreFlightReport report) = 0;
    // The program ends: a migration that has not reached its transfer stops and reports that
    // end; a transfer's end is reported once the engine's interruption ended it. Returns at
    // once; start() returns once the end is reported.
    virtual void endWithProgram() {}
};

// Makes the coordinator for a managed deployment; it holds the application state without
// owning it.
using ManagedCoordinatorFactory =
    std::function<std::unique_ptr<ManagedCoordinator>(const ManagedDeploymentConfig& config, AppState& appState)>;

} // namespace zuvo
