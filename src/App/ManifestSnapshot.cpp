/*
 * Snapshots the developer-tools plan and inventory so that a manifest request can carry them
 * alongside the rest of the session's selection. Later, the snapshot lists developer-tools
 * manifest items for one home folder from its own copies.
 */
#include "App/ManifestSnapshot.h"

#include "App/Session.h"
#include "EngineeringTools/EngineeringManifestItems.h"

namespace zuvo {

// The plan is duplicated through copy() and held in a unique_ptr, and the inventory is moved in,
// so the snapshot stays as it was when made.
ManifestSnapshot::ManifestSnapshot(const EngineeringMigrationPlan& plan, EngineeringToolsInventory inventory)
    : m_plan(plan.copy())
    , m_inventory(std::move(inventory))
{
}

ManifestSnapshot::~ManifestSnapshot() = default;

ManifestRequest ManifestSnapshot::requestOf(const Session& session)
{
    // Made shared and const so the request can hold it; the mapping, the switch and a pointer to
    // the home-folder scanner come straight from the session.
    auto engineering =
        std::make_shared<const ManifestSnapshot>(session.engToolsPlan(), session.engToolsDetector().inventory());
    return session.categoryManager().manifestRequest(session.transferID(), std::move(engineering),
                                                     session.userMapper().mapping(),
                                                     session.profileManager().engineeringToolsEnabled(),
                                                     &session.homeFolderScanner());
}

QList<TransferManifest::FileItem>
ManifestSnapshot::buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping,
                                     CategoryTransferHandler::ListingReport* report) const
{
    // The home folder becomes the build context; report may be null, as its default in the header
    // allows.
    return EngineeringManifestItems::build(*m_plan, m_inventory, userMapping,
                                           EngineeringManifestItems::Context::forHome(homeFolder), report);
}

} // namespace zuvo
