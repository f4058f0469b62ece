#pragma once

#include <QDialog>

namespace zuvo {

class AppState;

// The developer-tools sheet opened from the developer-tools card of the category step.
class EngineeringToolsSheet : public QDialog {
    Q_OBJECT

public:
    explicit EngineeringToolsSheet(AppState& state, QWidget* parent = nullptr);
};

} // namespace zuvo
