#include "UI/Preflight/ConflictPolicyMenu.h"

#include "App/SelectionController.h"

namespace zuvo {

ConflictPolicyMenu::ConflictPolicyMenu(SelectionController& selection, QWidget* parent)
    : QComboBox(parent)
    , m_selection(selection)
{
    setObjectName(QStringLiteral("conflictPolicyPicker"));
    setAccessibleName(tr("If a file already exists on the destination"));
    for (const auto& [policy, raw] : EnumText<ConflictPolicy>::values)
        addItem(label(policy), QVariant::fromValue(int(policy)));
    setEnabled(!isLocked(m_selection));
    showChoice();
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_selection.setConflictPolicy(ConflictPolicy(itemData(index).toInt()));
    });
    connect(&m_selection, &SelectionController::conflictPolicyChanged, this, &ConflictPolicyMenu::showChoice);
}

QString ConflictPolicyMenu::label(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::skip:
        return tr("Skip existing files");
    case ConflictPolicy::overwrite:
        return tr("Overwrite destination");
    case ConflictPolicy::keepNewer:
        return tr("Keep the newer file");
    case ConflictPolicy::ask:
        return tr("Ask for each conflict");
    }
    return {};
}

bool ConflictPolicyMenu::isLocked(const SelectionController& selection)
{
    return selection.profileManager().conflictPolicy().has_value();
}

void ConflictPolicyMenu::showChoice()
{
    setCurrentIndex(findData(QVariant::fromValue(int(m_selection.conflictPolicy()))));
}

} // namespace zuvo
