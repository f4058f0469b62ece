#include "App/LocalHomeSurvey.h"

#include "App/Session.h"

#include <QPointer>

namespace zuvo {

namespace {

QCoro::Task<> listApplicationsIn(QPointer<AppCompatibilityManager> manager)
{
    if (!manager)
        co_return;
    QCoro::Task<> scanning = manager->scan();
    co_await std::move(scanning);
}

QCoro::Task<> scanDeveloperToolsInto(QPointer<EngineeringToolsDetector> detector,
                                     QPointer<EngineeringMigrationPlan> plan, QString home, QString user,
                                     bool devDirectoriesAllowed, bool sensitiveAllowed)
{
    if (!detector)
        co_return;
    QCoro::Task<> scanning = detector->scan(std::move(home), std::move(user), devDirectoriesAllowed, sensitiveAllowed);
    co_await std::move(scanning);
    if (!detector || !plan)
        co_return;
    plan->buildForDestination(detector->inventory(), Session::destinationArchitecture(), sensitiveAllowed,
                              devDirectoriesAllowed);
}

} // namespace

LocalHomeSurvey::LocalHomeSurvey(Session& session)
    : m_session(session)
{
}

void LocalHomeSurvey::measureCategories()
{
    // Runs on by itself; the figures arrive in the category manager.
    m_session.categoryManager().calculateSizes();
}

void LocalHomeSurvey::listApplications()
{
    listApplicationsIn(&m_session.appCompatibility());
}

QCoro::Task<> LocalHomeSurvey::scanDeveloperTools()
{
    const ConfigurationProfileManager& profile = m_session.profileManager();
    return scanDeveloperToolsInto(&m_session.engToolsDetector(), &m_session.engToolsPlan(), m_session.homeFolder(),
                                  m_session.loginName(), profile.engineeringToolsDevDirectoriesAllowed(),
                                  profile.engineeringToolsSensitiveOptInAllowed());
}

void LocalHomeSurvey::listHomeFolders()
{
    HomeFolderScanner& scanner = m_session.homeFolderScanner();
    // Runs on by itself; the scanner's folders tell when it ended.
    if (scanner.folders().isEmpty() && !scanner.isScanning())
        scanner.scan();
}

} // namespace zuvo
