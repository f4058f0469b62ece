#include "EngineeringTools/ToolRunner.h"

#include "EngineeringTools/EngineeringToolsLog.h"
#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    : m_environment(environment.toolEnvironment)
{
    QByteArray pattern = QFile::encodeName(environment.temporaryFolder) + "/zuvo-tools-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        qCWarning(lcEngTools, "No private folder for the developer tools, so none is asked: %s", std::strerror(errno));
        return;
    }
    m_folder = QFile::decodeName(pattern);
    for (const auto& [name, value] : kQuietSettings)
        replace(m_environment, QString::fromLatin1(name), QString::fromLatin1(value));
    for (const char* name : kPrivateFolders) {
        const QString folder = m_folder + QLatin1Char('/') + QLatin1String(name);
        // Private through its parent; a tool that finds it missing makes it itself.
        QDir().mkdir(folder);
        replace(m_environment, QString::fromLatin1(name), folder);
    }
}

ToolRunner::~ToolRunner()
{
    close();
}

std::optional<QString> ToolRunner::run(const QString& executable, const QStringList& arguments) const
{
    if (m_folder.isEmpty())
        return std::nullopt;
    return ProcessRunner::run(executable, arguments, std::nullopt, m_environment);
}

void ToolRunner::close()
{
    if (m_folder.isEmpty())
        return;
    if (!QDir(m_folder).removeRecursively())
        qCWarning(lcEngTools, "The developer tools' private folder could not be removed entirely");
    m_folder.clear();
}

} // namespace zuvo
