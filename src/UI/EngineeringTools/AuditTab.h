#pragma once

#include "UI/EngineeringTools/EngineeringToolsTab.h"

namespace zuvo {

// The developer-tools sheet's first tab: a read-only account of what the latest scan found,
// section by section, headed by the report's one-sentence summary. The profile may hide the
// sensitive configuration and the development folders.
class AuditTab : public EngineeringToolsTab {
    Q_OBJECT

public:
    explicit AuditTab(SelectionController& selection, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout& column) override;

private:
    QWidget* section(const QString& title, const QString& icon, const char* name, QWidget* content);
};

} // namespace zuvo
