#pragma once

#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/HomeFolderScanner.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsInventory.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Model/TransferManifest.h"

#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

class AppState;

// Everything the source's manifest is made of, copied on the main thread when the transfer
// starts: the categories and added folders, the chosen home folders, the developer-tools plan
// and inventory, the account mapping and the profile's developer-tools switch. The manifest is
// then built from the copy on another thread, where walking a whole home folder does not hold
// up the screens, while the originals may change.
class ManifestSnapshot final : public EngineeringItemsProvider {
public:
    explicit ManifestSnapshot(const AppState& state);
    ~ManifestSnapshot() override;

    // The manifest of the copied selection, without the mapping applied. Any thread.
    TransferManifest build() const;

    QList<TransferManifest::FileItem> buildManifestItems(const QString& homeFolder,
                                                         const std::optional<UserMapping>& userMapping) const override;

private:
    QString m_transferID;
    std::unique_ptr<DataCategoryManager> m_categories;
    std::unique_ptr<HomeFolderScanner> m_homeFolders;
    std::unique_ptr<EngineeringMigrationPlan> m_plan;
    EngineeringToolsInventory m_inventory;
    std::optional<UserMapping> m_userMapping;
    bool m_engineeringToolsEnabled;
};

} // namespace zuvo
