#pragma once

#include <QWidget>

namespace zuvo {

class AppState;

// The window's whole content when the profile runs the migration unattended. Coming on screen
// is what starts the unattended migration.
class ManagedStatusView : public QWidget {
    Q_OBJECT

public:
    explicit ManagedStatusView(AppState& appState, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppState& m_appState;
    bool m_wasShown = false;
};

} // namespace zuvo
