#include "App/ManifestSnapshot.h"

#include "App/AppState.h"
#include "EngineeringTools/EngineeringManifestItems.h"

namespace zuvo {

ManifestSnapshot::ManifestSnapshot(const AppState& state)
    : m_transferID(state.transferID())
    , m_categories(state.categoryManager().selectionCopy())
    , m_homeFolders(std::make_unique<HomeFolderScanner>())
    , m_plan(state.engToolsPlan().copy())
    , m_inventory(state.engToolsDetector().inventory())
    , m_userMapping(state.userMapper().mapping())
    , m_engineeringToolsEnabled(state.profileManager().engineeringToolsEnabled())
{
    m_homeFolders->setFolders(state.homeFolderScanner().folders());
}

ManifestSnapshot::~ManifestSnapshot() = default;

TransferManifest ManifestSnapshot::build() const
{
    return m_categories->buildManifest(m_transferID, this, m_userMapping, m_engineeringToolsEnabled,
                                       m_homeFolders.get());
}

QList<TransferManifest::FileItem>
ManifestSnapshot::buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping) const
{
    return EngineeringManifestItems::build(*m_plan, m_inventory, userMapping,
                                           EngineeringManifestItems::Context::forHome(homeFolder));
}

} // namespace zuvo
