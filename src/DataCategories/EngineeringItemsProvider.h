#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QList>
#include <QString>

#include <optional>

namespace zuvo {

// The developer-tools category's manifest items: the files of the user's developer-tools plan
// as the last developer-tools scan found them. The manifest builder asks for them; the
// application supplies the plan's own provider.
class EngineeringItemsProvider {
public:
    virtual ~EngineeringItemsProvider() = default;

    // Items with the category "engineeringTools" for the files below `homeFolder` (the source
    // user's home, no trailing "/"), possibly none; with a mapping whose homes differ, each
    // item carries its destination path. What the listing found besides the files (the places
    // it took, their folders, what it could not take) goes to `report` when it is given.
    // Synchronous; should it throw, the builder moves none of it and says why.
    virtual QList<TransferManifest::FileItem>
    buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping,
                       CategoryTransferHandler::ListingReport* report = nullptr) const = 0;
};

} // namespace zuvo
