/*
 * Builds the handler table a transfer engine uses: one handler per built-in category plus the
 * developer tools, then display names from the category catalogue. The keychain handler is added
 * only when a transfer key is given. The application-data handler judges installed applications by
 * the desktop-entry folders of the receiving home when one is named, and by the default folders
 * otherwise. listingCategoryHandlers reuses that table and adds a keyless keychain handler that
 * can list but not import.
 */
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"

#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "DataCategories/CategoryHandlers/EngineeringToolsHandler.h"
#include "DataCategories/CategoryHandlers/KeychainHandler.h"
#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "DataCategories/CategoryHandlers/UserFilesHandler.h"
#include "DataCategories/DataCategory.h"
#include "Transfer/Model/CategoryID.h"

namespace zuvo {

CategoryHandlerTable defaultCategoryHandlers(const std::optional<QByteArray>& sessionKey,
                                             const std::optional<QString>& receivingHome)
{
    CategoryHandlerTable table;
    table.add(std::make_shared<UserFilesHandler>(CategoryID::userFiles));
    // Which desktop-entry folders are read depends only on whether receivingHome is given.
    const InstalledApplications installed(receivingHome
                                              ? InstalledApplications::defaultDesktopEntryFolders(*receivingHome)
                                              : InstalledApplications::defaultDesktopEntryFolders());
    table.add(std::make_shared<ApplicationDataHandler>(CategoryID::applicationData, installed));
    table.add(std::make_shared<SystemSettingsHandler>(CategoryID::systemSettings));
    table.add(std::make_shared<BrowserDataHandler>(CategoryID::browserData));
    table.add(std::make_shared<EngineeringToolsHandler>(CategoryID::engineeringTools));
    if (sessionKey)
        table.add(std::make_shared<KeychainHandler>(CategoryID::keychain, *sessionKey));

    QList<DataCategory> categories = DataCategory::allCategories();
    categories.append(DataCategory::engineeringTools());
    // Names come from the catalogue plus the appended developer-tools entry, after all handlers
    // are added.
    for (const DataCategory& category : std::as_const(categories))
        table.setDisplayName(category.id, category.displayName);
    return table;
}

CategoryHandlerTable listingCategoryHandlers()
{
    // With no key, this table has no keychain handler yet; the add below supplies the one that
    // lists only.
    CategoryHandlerTable table = defaultCategoryHandlers(std::nullopt);
    // Listing the keyrings needs no key; only an import would.
    table.add(std::make_shared<KeychainHandler>(CategoryID::keychain));
    return table;
}

} // namespace zuvo
