#pragma once

#include "App/ListModel.h"
#include "EngineeringTools/MigrationItem.h"
#include "UI/EngineeringTools/EngineeringToolsTab.h"

#include <optional>

namespace zuvo {

// The developer-tools sheet's second tab: the plan as sections of switchable entries, how
// Homebrew is carried over, and what must be reinstalled on the new machine. Every control
// writes straight into the plan; the tab itself keeps nothing, and an entry's row changes in
// place when the plan does.
class MigrationPlanTab : public EngineeringToolsTab {
    Q_OBJECT

public:
    explicit MigrationPlanTab(SelectionController& selection, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout& column) override;

private:
    QWidget* planSection(const QString& title, const std::optional<QString>& subtitle, const char* name,
                         const QList<QWidget*>& content);
    // A section of entries of the plan, kept in step with `items`; shown while it lists any and
    // `allowed`.
    QWidget* itemSection(const QString& title, const QString& subtitle, const char* name,
                         const ListModel<MigrationItem>& items, bool withNotes, bool allowed);
    QWidget* planRow(const MigrationItem& item);
    QWidget* planRowWithNote(const MigrationItem& item);
    static void showItem(QWidget* widget, const MigrationItem& item);
    QWidget* homebrewLine();
    QList<QWidget*> cannotMigrateRows();
};

} // namespace zuvo
