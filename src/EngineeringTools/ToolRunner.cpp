#include "EngineeringTools/ToolRunner.h"

#include "EngineeringTools/EngineeringToolsLog.h"
#include "Platform/AppPaths.h"
#include "Platform/Log.h"
#include "Platform/ProcessRunner.h"

#include <QFileInfo>

#include <utility>

namespace zuvo {

namespace {

// Each tool's own documented switches for update checks, telemetry, the network and prompts.
constexpr std::pair<const char*, const char*> kQuietSettings[] = {
    // npm: no update notice, funding or audit requests, nothing from the registry.
    {"npm_config_update_notifier", "false"},
    {"npm_config_fund", "false"},
    {"npm_config_audit", "false"},
    {"npm_config_offline", "true"},
    // pip: no look for a newer pip, no package index, no questions.
    {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
    {"PIP_NO_INDEX", "1"},
    {"PIP_NO_INPUT", "1"},
    // Python would write compiled modules beside packages installed in the home folder.
    {"PYTHONDONTWRITEBYTECODE", "1"},
    // Homebrew: no update of itself or its package lists, no analytics, nothing from its API.
    {"HOMEBREW_NO_AUTO_UPDATE", "1"},
    {"HOMEBREW_NO_ANALYTICS", "1"},
    {"HOMEBREW_NO_INSTALL_FROM_API", "1"},
};

// The variables that tell the tools where to keep caches, logs and temporary files. Each names
// a folder of the same name inside the private folder.
constexpr const char* kPrivateFolders[] = {
    "TMPDIR", "XDG_CACHE_HOME",
    "npm_config_cache", "npm_config_logs_dir",
    "PIP_CACHE_DIR",
    "HOMEBREW_CACHE", "HOMEBREW_LOGS", "HOMEBREW_TEMP",
};

// npm takes its settings from variables of either case, so a setting of the user's own spelt
// in another case must not stand beside ours.
void replace(QProcessEnvironment& environment, const QString& name, const QString& value)
{
    for (const QString& key : environment.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            environment.remove(key);
    }
    environment.insert(name, value);
}

} // namespace

ToolRunner::ToolRunner(const EngineeringToolsEnvironment& environment)
    : m_temporary(environment.temporaryFolder.isEmpty()
                      ? HeldFolder::failed(QStringLiteral("The application has no temporary folder"))
                      : AppPaths::openFolder(environment.temporaryFolder))
    , m_folder(m_temporary.newFolder(QStringLiteral("zuvo-tools-")))
    , m_environment(environment.toolEnvironment)
{
    if (!m_folder.isValid()) {
        qCWarning(lcEngTools, "No private folder for the developer tools, so none is asked: %s",
                  Log::privateUtf8(m_folder.error()).constData());
        note(m_folder.error());
        return;
    }
    for (const auto& [name, value] : kQuietSettings)
        replace(m_environment, QString::fromLatin1(name), QString::fromLatin1(value));
    for (const char* name : kPrivateFolders) {
        // Private through its parent; a tool that finds it missing makes it itself.
        m_folder.folder(QString::fromLatin1(name));
        replace(m_environment, QString::fromLatin1(name), m_folder.filePath(QString::fromLatin1(name)));
    }
}

ToolRunner::~ToolRunner()
{
    close();
}

std::optional<QString> ToolRunner::run(const QString& executable, const QStringList& arguments) const
{
    if (!m_folder.isValid())
        return std::nullopt;
    // Gone, the folder would be made again by the first tool that writes there.
    if (m_folder.isGone()) {
        note(QStringLiteral("%1 has been removed").arg(m_folder.path()));
        return std::nullopt;
    }
    const ProcessOutcome outcome = ProcessRunner::execute(executable, arguments, std::nullopt, m_environment);
    if (outcome.ending == ProcessOutcome::Ending::failedToStart)
        note(QStringLiteral("%1 could not be started: %2").arg(executable, outcome.errorDescription));
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.utf8Output();
}

void ToolRunner::close()
{
    if (!m_folder.isValid())
        return;
    const QString name = QFileInfo(m_folder.path()).fileName();
    m_folder = HeldFolder();
    if (!m_temporary.remove(name))
        qCWarning(lcEngTools, "The developer tools' private folder could not be removed entirely");
}

QString ToolRunner::problem() const
{
    const QMutexLocker locked(&m_mutex);
    return m_problem;
}

void ToolRunner::note(const QString& problem) const
{
    const QMutexLocker locked(&m_mutex);
    if (m_problem.isEmpty())
        m_problem = problem;
}

} // namespace zuvo
