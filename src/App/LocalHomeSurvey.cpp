#include "App/LocalHomeSurvey.h"

#include "App/Session.h"
#include "DataCategories/Preflight/PreFlightScanner.h"
#include "Platform/AppPaths.h"
#include "Platform/PathText.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace zuvo {

namespace {

QCoro::Task<> listApplicationsIn(QPointer<AppCompatibilityManager> manager, QString home)
{
    if (!manager)
        co_return;
    QCoro::Task<> scanning = manager->scan(std::move(home));
    co_await std::move(scanning);
}

QCoro::Task<> scanDeveloperToolsInto(QPointer<Session> session, QString home, QString user,
                                     bool devDirectoriesAllowed, bool sensitiveAllowed)
{
    if (!session)
        co_return;
    const quint64 migration = session->migration();
    QPointer<EngineeringToolsDetector> detector = &session->engToolsDetector();
    QPointer<EngineeringMigrationPlan> plan = &session->engToolsPlan();
    QCoro::Task<> scanning = detector->scan(home, std::move(user), devDirectoriesAllowed, sensitiveAllowed);
    co_await std::move(scanning);
    // A new migration began meanwhile, or another account is moved: the plan is theirs.
    if (!session || migration != session->migration() || home != session->homeFolder() || !detector || !plan)
        co_return;
    plan->buildForDestination(detector->inventory(), Session::destinationArchitecture(), sensitiveAllowed,
                              devDirectoriesAllowed);
}

} // namespace

LocalHomeSurvey::LocalHomeSurvey(Session& session)
    : m_session(session)
{
}

std::optional<QString> LocalHomeSurvey::place() const
{
    return m_session.homeFolder();
}

void LocalHomeSurvey::loadCategories()
{
    m_session.categoryManager().loadCategories(m_session.profileManager());
}

void LocalHomeSurvey::measureCategories()
{
    // Runs on by itself; the figures arrive in the category manager.
    m_session.categoryManager().calculateSizes();
}

void LocalHomeSurvey::listApplications()
{
    listApplicationsIn(&m_session.appCompatibility(), m_session.homeFolder());
}

QCoro::Task<> LocalHomeSurvey::scanDeveloperTools()
{
    const ConfigurationProfileManager& profile = m_session.profileManager();
    // The home that moves, and the name of the account it is, which may be another than the one
    // this program runs as.
    return scanDeveloperToolsInto(&m_session, m_session.homeFolder(), m_session.movedLoginName(),
                                  profile.engineeringToolsDevDirectoriesAllowed(),
                                  profile.engineeringToolsSensitiveOptInAllowed());
}

void LocalHomeSurvey::listHomeFolders()
{
    HomeFolderScanner& scanner = m_session.homeFolderScanner();
    // Runs on by itself; the scanner's folders tell when it ended.
    if (scanner.folders().isEmpty() && !scanner.isScanning())
        scanner.scan();
}

std::optional<QString> LocalHomeSurvey::entryNamed(const QString& name) const
{
    const QString& home = m_session.homeFolder();
    for (const QString& candidate : {home + QLatin1Char('/') + name, home + QStringLiteral("/.") + name}) {
        // A link counts as something that exists, whether or not its target does.
        const QFileInfo info(candidate);
        if (info.exists() || info.isSymLink())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> LocalHomeSurvey::existingPath(const QString& tildePath) const
{
    // In the home that moves, which may be another account's than this program's.
    const QString expanded = PathText::expandTilde(tildePath, AppPaths::movedHome());
    return QFileInfo::exists(expanded) ? std::optional(expanded) : std::nullopt;
}

void LocalHomeSurvey::reveal(const QString& path) const
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QCoro::Task<BuiltManifest> LocalHomeSurvey::buildManifest(ManifestRequest request)
{
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<BuiltManifest> building = ManifestBuilder::buildOnThreadPool(std::move(request));
    co_return co_await std::move(building);
}

QCoro::Task<PreFlightReport> LocalHomeSurvey::review(std::shared_ptr<PreFlightScanner> scanner, BuiltManifest built,
                                                     QList<StagedPrefSummary> staged, QStringList applicationNames)
{
    QCoro::Task<PreFlightReport> scanning = scanner->scan(std::move(built), std::move(staged),
                                                          std::move(applicationNames));
    co_return co_await std::move(scanning);
}

} // namespace zuvo
