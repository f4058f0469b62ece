#pragma once

#include "EngineeringTools/DevDirectory.h"
#include "EngineeringTools/MigrationItem.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVariantAnimation;

namespace zuvo {

// One development folder of the developer-tools scan in a list: its name, repository count and
// size, a checkbox that includes it in the plan, and, when expanded, its repositories (each
// opens in the file manager) and a hint to re-clone folders above 1 GiB rather than copy them.
class DevDirectoryRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded)

public:
    // `planItem` is the plan's entry for the folder, none when the plan has none (then there is
    // no checkbox); `onToggle` is called when the user clicks the checkbox, which shows the new
    // state only once setPlanItem() hands in the changed entry. `homeFolder` is what "~" in the
    // repositories' paths stands for; without one (a demonstration's made-up home) no repository
    // opens.
    DevDirectoryRow(DevDirectory devDir, std::optional<MigrationItem> planItem, std::function<void()> onToggle,
                    std::optional<QString> homeFolder, QWidget* parent = nullptr);

    const DevDirectory& devDir() const { return m_devDir; }
    // The plan's entry as it stands now; the expansion stays as it is.
    void setPlanItem(std::optional<MigrationItem> planItem);
    bool isExpanded() const { return m_expanded; }

    // Folders larger than this are best re-cloned.
    static constexpr quint64 kRecloneThreshold = 1'073'741'824;

private:
    class Chevron;

    void toggleExpanded();
    void openRepository(const QString& path) const;
    QWidget* buildRepositories();

    DevDirectory m_devDir;
    std::optional<MigrationItem> m_planItem;
    std::function<void()> m_onToggle;
    std::optional<QString> m_homeFolder;
    bool m_expanded = false;
    QCheckBox* m_checkbox = nullptr;
    Chevron* m_chevron;
    QWidget* m_repositories;
    QGraphicsOpacityEffect* m_fade;
    QVariantAnimation* m_turn;
    QPropertyAnimation* m_fadeAnimation;
};

} // namespace zuvo
