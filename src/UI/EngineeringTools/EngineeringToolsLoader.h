#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>

namespace zuvo {

class AppState;

// Fills the developer-tools detector and plan when the developer-tools sheet appears: once per
// process, by a scan of the home folder or, in demo mode, with a fixed inventory.
class EngineeringToolsLoader {
public:
    // Nothing once the detector has scanned, so the user's choices in the plan stay. Otherwise
    // the demo inventory in demo mode, else a scan in the background whose inventory the plan is
    // built from when it ends, also when the sheet was closed meanwhile.
    static void onAppear(AppState& appState);
    // Installs demoInventory() as scanned and builds the plan from it.
    static void loadDemoInventory(AppState& appState);
    // What demo mode shows: a developer's machine with Homebrew, shells, configuration, two
    // development folders, version managers, global packages and Xcode.
    static EngineeringToolsInventory demoInventory(const QDateTime& now);

private:
    static QCoro::Task<> scanThenPlan(QPointer<AppState> appState);
    static void buildPlan(AppState& appState, bool architectureMismatch);
};

} // namespace zuvo
