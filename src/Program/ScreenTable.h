#pragma once

#include "App/MigrationStep.h"

#include <functional>
#include <map>

class QWidget;

namespace zuvo {

class AppState;

// Which screen each step of the wizard shows. The router asks for a new one every time a step
// becomes current, so a screen's own state never outlives its step.
class ScreenTable {
public:
    using Factory = std::function<QWidget*(AppState& appState)>;

    void set(MigrationStep step, Factory factory);
    // The step's screen, or a placeholder with the step's name where no screen is set.
    QWidget* make(MigrationStep step, AppState& appState) const;

    // The screens of the steps from the welcome to the review of the pre-flight report, and of the
    // transfer and its completion.
    static ScreenTable standard();

private:
    std::map<MigrationStep, Factory> m_factories;
};

} // namespace zuvo
