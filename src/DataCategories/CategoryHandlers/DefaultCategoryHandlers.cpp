#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"

#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "DataCategories/CategoryHandlers/EngineeringToolsHandler.h"
#include "DataCategories/CategoryHandlers/KeychainHandler.h"
#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "DataCategories/CategoryHandlers/UserFilesHandler.h"
#include "DataCategories/DataCategory.h"

namespace zuvo {

CategoryHandlerTable defaultCategoryHandlers(const std::optional<QByteArray>& sessionKey)
{
    CategoryHandlerTable table;
    table.add(std::make_shared<UserFilesHandler>(QStringLiteral("userFiles")));
    table.add(std::make_shared<ApplicationDataHandler>(QStringLiteral("applicationData")));
    table.add(std::make_shared<SystemSettingsHandler>(QStringLiteral("systemSettings")));
    table.add(std::make_shared<BrowserDataHandler>(QStringLiteral("browserData")));
    table.add(std::make_shared<EngineeringToolsHandler>(QStringLiteral("engineeringTools")));
    if (sessionKey)
        table.add(std::make_shared<KeychainHandler>(QStringLiteral("keychain"), *sessionKey));

    QList<DataCategory> categories = DataCategory::allCategories();
    categories.append(DataCategory::engineeringTools());
    for (const DataCategory& category : std::as_const(categories))
        table.setDisplayName(category.id, category.displayName);
    return table;
}

} // namespace zuvo
