#pragma once

#include "EngineeringTools/MigrationItem.h"
#include "UI/EngineeringTools/EngineeringToolsTab.h"

#include <optional>

namespace zuvo {

// The developer-tools sheet's second tab: the plan as sections of switchable entries, how
// Homebrew is carried over, and what must be reinstalled on the new machine. Every control
// writes straight into the plan; the tab itself keeps nothing.
class MigrationPlanTab : public EngineeringToolsTab {
    Q_OBJECT

public:
    explicit MigrationPlanTab(SelectionController& selection, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout& column) override;

private:
    QWidget* planSection(const QString& title, const std::optional<QString>& subtitle, const char* name,
                         const QList<QWidget*>& content);
    QWidget* planRow(const MigrationItem& item);
    QWidget* planRowWithNote(const MigrationItem& item);
    QWidget* homebrewLine();
    QList<QWidget*> cannotMigrateRows();
};

} // namespace zuvo
