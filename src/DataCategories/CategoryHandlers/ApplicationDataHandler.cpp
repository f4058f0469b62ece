/*
 * Lists the application-data files below given paths, leaving out places other categories own, and
 * on the destination flags application folders whose application is not installed. enumerateFiles
 * passes the shared left-out list to enumeratePaths. preflightDestination checks each incoming
 * item's application folder once against the installed identifiers.
 */
#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"

#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "EngineeringTools/EngineeringManifestItems.h"
#include "Platform/HomePlaces.h"

#include <QSet>

#include <algorithm>

namespace zuvo {

ApplicationDataHandler::ApplicationDataHandler(QString categoryID)
    : ApplicationDataHandler(std::move(categoryID), InstalledApplications())
{
}

ApplicationDataHandler::ApplicationDataHandler(QString categoryID, InstalledApplications installed)
    : m_categoryID(std::move(categoryID))
    , m_installed(std::move(installed))
{
}

const QStringList& ApplicationDataHandler::leftOut()
{
    // Built on the first call and shared by every instance; the browsers' and developer tools'
    // places come from their own handlers.
    static const QStringList places = [] {
        QStringList list{
            QLatin1String(HomePlaces::kKeyringsFolder),
            // The system-settings copies this application received and could not apply yet.
            QLatin1String(HomePlaces::kConfigFolder) + QLatin1Char('/')
                + QLatin1String(SystemSettingsHandler::kExportedCopiesFolder),
        };
        list.append(BrowserDataHandler::allPaths());
        list.append(EngineeringManifestItems::namedPlaces());
        return list;
    }();
    return places;
}

QList<TransferManifest::FileItem> ApplicationDataHandler::enumerateFiles(const QStringList& paths,
                                                                         ListingReport* report) const
{
    return enumeratePaths(paths, m_categoryID, report, leftOut());
}

QList<CategoryTransferHandler::DestinationProblem>
ApplicationDataHandler::preflightDestination(const QList<TransferManifest::FileItem>& items) const
{
    // Fetched once per call into a set, so each folder's check is a lookup.
    const QStringList identifiers = m_installed.identifiers();
    const QSet<QString> installed(identifiers.begin(), identifiers.end());
    QList<DestinationProblem> problems;
    QSet<QString> judged;
    for (const TransferManifest::FileItem& item : items) {
        const std::optional<QString> folder = HomePlaces::applicationFolderOf(item.relativePath);
        // A folder is judged on its first item only, even when no application ID comes from it, so
        // it yields at most one problem.
        if (!folder || judged.contains(*folder))
            continue;
        judged.insert(*folder);
        const std::optional<QString> application = HomePlaces::applicationIDFromPath(item.relativePath);
        if (!application)
            continue;
        const QStringList ids = BrowserDataHandler::installableIDs(*application);
        // Flagged when no identifier the application may be installed under is present, so an
        // empty list of identifiers is flagged too.
        if (std::none_of(ids.begin(), ids.end(), [&](const QString& id) { return installed.contains(id); }))
            problems.append({*folder, QStringLiteral("App not installed on destination"), true});
    }
    return problems;
}

} // namespace zuvo
