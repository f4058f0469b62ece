#pragma once

#include "DataCategories/DataCategory.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Model/CategoryHandlerTable.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zuvo {

// What the source's manifest is made of: the user's choices as values, taken on the main
// thread, so that the manifest can be built on another thread while they change.
struct ManifestRequest {
    QString transferID;
    // The selected categories, in list order.
    QList<DataCategory> categories;
    // The folders the user files are listed from (tilde paths), in place of the category's own.
    QStringList userFilesPaths;
    // Gives the developer-tools items; none when developer tools take no part.
    std::shared_ptr<const EngineeringItemsProvider> engineering;
    std::optional<UserMapping> userMapping;
    QDateTime createdAt;
};

// A manifest with what its listing found besides the files.
struct BuiltManifest {
    // What one category's listing found.
    struct CategoryListing {
        QString categoryID;
        CategoryTransferHandler::ListingReport report;
    };

    // Its entries not listed and not moved are those of every category's listing.
    TransferManifest manifest;
    // One per selected category, in the manifest's order.
    QList<CategoryListing> listings;

    // The listing of a category; null when the manifest has no such category listed.
    const CategoryListing* listingOf(const QString& categoryID) const;
};

// Builds the source's manifest by asking each selected category's handler for its files, so
// that what the readiness checks measure, what the review reports and what the transfer sends
// are one list. Items carry only their permission bits as mode, and no destination path: the
// caller applies the account mapping. Each path moves once: the handlers leave out what
// another category names, and a path two selected categories still list (a folder the user
// added inside another category's place) stays with the one that took it from the more
// specific place. Holds immutable handlers: any thread may build.
class ManifestBuilder {
public:
    // Asks the handlers of listingCategoryHandlers().
    ManifestBuilder();
    explicit ManifestBuilder(CategoryHandlerTable handlers);

    // The manifest of the request, in category order: each category from its handler (the
    // user files from the request's folders), a category without a handler from its own paths
    // by the shared walk, then the developer-tools items, when there are any, under
    // "engineeringTools" with their listing. A category, or the developer tools, whose listing
    // fails lists nothing and says why among the unlisted entries.
    BuiltManifest build(const ManifestRequest& request) const;

    // The same, built on the thread pool with the default handlers.
    static QCoro::Task<BuiltManifest> buildOnThreadPool(ManifestRequest request);

private:
    CategoryHandlerTable m_handlers;
};

} // namespace zuvo
