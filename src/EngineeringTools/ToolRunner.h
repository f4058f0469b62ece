#pragma once

#include "EngineeringTools/EngineeringToolsEnvironment.h"
#include "Platform/HeldFolder.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// Runs the developer tools the probes ask, so that asking changes nothing: update checks,
// telemetry and prompts are off, nothing is fetched from the network, and caches, logs and
// temporary files go to a private folder (mode 0700) that lives as long as the runner. The rest
// of the environment is the tools' usual one, so that they find their installation and read
// their configuration in the home folder. run() may be called from several threads at once. A
// tool that cannot be asked (the private folder could not be made or is gone, the tool could not
// be started) is noted, so that the scan can say why what it lists is incomplete.
class ToolRunner {
public:
    // Makes the private folder in the environment's temporary folder, reached through that
    // folder's descriptor.
    explicit ToolRunner(const EngineeringToolsEnvironment& environment);
    ~ToolRunner();
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    // The program's output as the process runner gives it. Nothing, without running it, when the
    // private folder could not be made or is gone.
    std::optional<QString> run(const QString& executable, const QStringList& arguments) const;

    // Removes the private folder with all the tools left in it. Call it only when no run() is
    // under way; the destructor does it at the latest.
    void close();

    // The private folder, empty when it could not be made or is removed.
    const QString& folder() const { return m_folder.path(); }
    // What every tool is given.
    const QProcessEnvironment& environment() const { return m_environment; }
    // Why a tool could not be asked, the first time one could not; empty while every one could.
    QString problem() const;

private:
    void note(const QString& problem) const;

    HeldFolder m_temporary;
    HeldFolder m_folder;
    QProcessEnvironment m_environment;
    mutable QMutex m_mutex;
    mutable QString m_problem;
};

} // namespace zuvo
