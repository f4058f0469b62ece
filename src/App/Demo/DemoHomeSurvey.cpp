/*
 * Stands in for surveying the home folder during a demonstration. It writes fixed categories,
 * sizes, applications, home folders and developer tools into the session's managers, and takes the
 * manifest and the review from the demo story instead of building them. measureCategories selects
 * every category, gives each a fixed size and then lists the applications, so the sizing step
 * fills the application list too. The lookups on disk find nothing and reveal does nothing, so no
 * path of this machine is shown or opened.
 */
#include "App/Demo/DemoHomeSurvey.h"

#include "App/Demo/DemoEngineeringTools.h"
#include "App/Demo/DemoStory.h"
#include "App/Session.h"
#include "DataCategories/HomeFolderScanner.h"

#include <QHash>

namespace zuvo {

namespace {

// Sizes keyed by category id, built once on first use; an id missing from the table gets 0 from
// value().
const QHash<QString, quint64>& demoCategorySizes()
{
    static const QHash<QString, quint64> sizes{
        {QStringLiteral("userFiles"), 34'500'000'000ULL},
        {QStringLiteral("applicationData"), 8'200'000'000ULL},
        {QStringLiteral("keychain"), 450'000ULL},
        {QStringLiteral("systemSettings"), 820'000ULL},
        {QStringLiteral("browserData"), 2'100'000'000ULL},
    };
    return sizes;
}

AppCompatibilityEntry demoApplication(const char* name, const char* appID, const char* dataPath, quint64 size,
                                      AppCompatibilityEntry::Status status, const char* storeURL = nullptr)
{
    // Any field not set here keeps its default.
    AppCompatibilityEntry entry;
    entry.appName = QString::fromUtf8(name);
    entry.bundleID = QString::fromUtf8(appID);
    entry.dataSize = size;
    entry.dataPath = QString::fromUtf8(dataPath);
    entry.status = status;
    // Without a store link, storeURL stays empty.
    if (storeURL)
        entry.storeURL = QUrl(QString::fromUtf8(storeURL));
    // Every application starts out skipped, whatever its status.
    entry.userChoice = AppCompatibilityEntry::UserChoice::skip;
    return entry;
}

} // namespace

DemoHomeSurvey::DemoHomeSurvey(Session& session)
    : m_session(session)
{
}

QList<AppCompatibilityEntry> DemoHomeSurvey::applications()
{
    using Status = AppCompatibilityEntry::Status;
    // Flatpak applications keep their data in a home of their own; the last one is known by its
    // desktop file alone, so the store has no page for it.
    return {
        demoApplication("Slack", "com.slack.Slack", "~/.var/app/com.slack.Slack", 245'000'000, Status::installed),
        demoApplication("Obsidian", "md.obsidian.Obsidian", "~/.var/app/md.obsidian.Obsidian", 89'000'000,
                        Status::installed),
        demoApplication("Zoom", "us.zoom.Zoom", "~/.var/app/us.zoom.Zoom", 156'000'000, Status::missing,
                        "https://flathub.org/apps/us.zoom.Zoom"),
        demoApplication("DBeaver", "io.dbeaver.DBeaverCommunity", "~/.var/app/io.dbeaver.DBeaverCommunity",
                        34'000'000, Status::missing, "https://flathub.org/apps/io.dbeaver.DBeaverCommunity"),
        demoApplication("Sublime Text", "sublime_text", "~/.config/sublime-text", 512'000'000, Status::missing),
    };
}

std::optional<QString> DemoHomeSurvey::place() const
{
    return std::nullopt;
}

void DemoHomeSurvey::loadCategories()
{
    // Loads categories the same way the real survey does; only their measuring is made up.
    m_session.categoryManager().loadCategoriesAtUsualPlaces(m_session.profileManager());
}

void DemoHomeSurvey::measureCategories()
{
    DataCategoryManager& manager = m_session.categoryManager();
    // Works on a copy and hands the whole list back in one call, so the manager takes all the
    // changes at once.
    QList<DataCategory> categories = manager.categories();
    const QHash<QString, quint64>& sizes = demoCategorySizes();
    for (DataCategory& category : categories) {
        category.isSelected = true;
        // Every row ends in a figure, made up like the rest.
        category.estimatedSize = sizes.value(category.id);
        // Any earlier measurement is replaced with a default one.
        category.sizeMeasurement = SizeMeasurement{};
    }
    manager.setCategories(std::move(categories));
    // Applications are listed here as well, so measuring alone fills the compatibility screen.
    listApplications();
}

void DemoHomeSurvey::listApplications()
{
    m_session.appCompatibility().setEntries(applications());
}

QList<HomeFolder> DemoHomeSurvey::homeFolders(const QString& home)
{
    // The usual folders hold the user files' made-up 34.5 GB between them.
    const std::pair<const char*, quint64> usual[] = {
        {"Desktop", 1'200'000'000ULL}, {"Documents", 12'400'000'000ULL}, {"Downloads", 6'300'000'000ULL},
        {"Music", 3'100'000'000ULL},   {"Pictures", 8'600'000'000ULL},  {"Videos", 2'900'000'000ULL},
    };
    QList<HomeFolder> folders;
    for (const auto& [name, size] : usual) {
        const QString folder = QString::fromLatin1(name);
        // Each usual folder gets a display path under "~/" and a real path under the given home,
        // with both flags true.
        folders.append({folder, QStringLiteral("~/") + folder, home + QLatin1Char('/') + folder, size, true, true});
    }
    const QString projects = QStringLiteral("Projects");
    // Projects, at 5.2 GB, lies outside that total and gets both flags false.
    folders.append({projects, QStringLiteral("~/") + projects, home + QLatin1Char('/') + projects, 5'200'000'000ULL,
                    false, false});
    return folders;
}

void DemoHomeSurvey::listHomeFolders()
{
    HomeFolderScanner& scanner = m_session.homeFolderScanner();
    const QList<HomeFolder> folders = homeFolders(m_session.homeFolder());
    QStringList listed;
    for (const HomeFolder& folder : scanner.folders())
        listed.append(folder.name);
    QStringList madeUp;
    for (const HomeFolder& folder : folders)
        madeUp.append(folder.name);
    // The user's choices among the made-up folders stay; this machine's folders never show.
    if (listed != madeUp)
        scanner.setFolders(folders);
}

QCoro::Task<> DemoHomeSurvey::scanDeveloperTools()
{
    EngineeringToolsDetector& detector = m_session.engToolsDetector();
    detector.setInventory(demoEngineeringInventory(m_session.clock().now()));
    detector.markScanned();
    const ConfigurationProfileManager& profile = m_session.profileManager();
    // The same steps as the demo path in AppState, except the destination architecture comes from
    // Session.
    m_session.engToolsPlan().buildForDestination(detector.inventory(), Session::destinationArchitecture(),
                                                 profile.engineeringToolsSensitiveOptInAllowed(),
                                                 profile.engineeringToolsDevDirectoriesAllowed());
    // Finishes at once; nothing here waits.
    co_return;
}

std::optional<QString> DemoHomeSurvey::entryNamed(const QString&) const
{
    return std::nullopt;
}

std::optional<QString> DemoHomeSurvey::existingPath(const QString&) const
{
    return std::nullopt;
}

void DemoHomeSurvey::reveal(const QString&) const
{
}

QCoro::Task<BuiltManifest> DemoHomeSurvey::buildManifest(ManifestRequest)
{
    BuiltManifest built;
    // The request is ignored; the demo story supplies the manifest.
    built.manifest = DemoStory::of(m_session).manifest(m_session);
    co_return built;
}

QCoro::Task<PreFlightReport> DemoHomeSurvey::review(std::shared_ptr<PreFlightScanner>, BuiltManifest,
                                                    QList<StagedPrefSummary>, QStringList)
{
    // All the arguments are ignored; the review comes from the demo story.
    co_return DemoStory::of(m_session).review(m_session);
}

} // namespace zuvo
