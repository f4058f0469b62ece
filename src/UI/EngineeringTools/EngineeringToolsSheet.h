#pragma once

#include "UI/Components/Sheet.h"

class QStackedWidget;

namespace zuvo {

class SelectionController;
class AuditTab;
class MigrationPlanTab;
class SegmentedPicker;

// The developer-tools sheet on the source: what the developer-tools scan found ("Audit") and
// what of it moves ("Migration Plan"), with the audit's export to the desktop folder. Showing
// it fills the detector and the plan once per process; it always opens on the audit.
class EngineeringToolsSheet : public Sheet {
    Q_OBJECT

public:
    explicit EngineeringToolsSheet(SelectionController& selection, QWidget* parent = nullptr);

    // 0 for the audit, 1 for the plan.
    int selectedTab() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showTab(int index);
    void showScanning();

    SelectionController& m_selection;
    SegmentedPicker* m_tabSwitch;
    QStackedWidget* m_content;
    AuditTab* m_audit;
    MigrationPlanTab* m_plan;
};

} // namespace zuvo
