#pragma once

#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/ManifestBuilder.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsInventory.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Model/TransferManifest.h"

#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

class Session;

// The developer-tools plan and inventory as they are when a manifest is asked for, copied on
// the main thread, so that the manifest can be built from them on another thread while the
// originals change.
class ManifestSnapshot final : public EngineeringItemsProvider {
public:
    ManifestSnapshot(const EngineeringMigrationPlan& plan, EngineeringToolsInventory inventory);
    ~ManifestSnapshot() override;

    // What the manifest of the application's selection is made of now: the categories and
    // added folders, the chosen home folders, a copy of the developer-tools plan, the account
    // mapping and the profile's developer-tools switch.
    static ManifestRequest requestOf(const Session& session);

    QList<TransferManifest::FileItem> buildManifestItems(const QString& homeFolder,
                                                         const std::optional<UserMapping>& userMapping,
                                                         CategoryTransferHandler::ListingReport* report =
                                                             nullptr) const override;

private:
    std::unique_ptr<EngineeringMigrationPlan> m_plan;
    EngineeringToolsInventory m_inventory;
};

} // namespace zuvo
