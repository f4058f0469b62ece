#include "App/ManifestSnapshot.h"

#include "App/AppState.h"
#include "App/TransferController.h"
#include "EngineeringTools/EngineeringManifestItems.h"

namespace zuvo {

ManifestSnapshot::ManifestSnapshot(const EngineeringMigrationPlan& plan, EngineeringToolsInventory inventory)
    : m_plan(plan.copy())
    , m_inventory(std::move(inventory))
{
}

ManifestSnapshot::~ManifestSnapshot() = default;

ManifestRequest ManifestSnapshot::requestOf(const AppState& state)
{
    auto engineering =
        std::make_shared<const ManifestSnapshot>(state.engToolsPlan(), state.engToolsDetector().inventory());
    return state.categoryManager().manifestRequest(state.transfer().transferID(), std::move(engineering),
                                                   state.userMapper().mapping(),
                                                   state.profileManager().engineeringToolsEnabled(),
                                                   &state.homeFolderScanner());
}

QList<TransferManifest::FileItem>
ManifestSnapshot::buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping) const
{
    return EngineeringManifestItems::build(*m_plan, m_inventory, userMapping,
                                           EngineeringManifestItems::Context::forHome(homeFolder));
}

} // namespace zuvo
