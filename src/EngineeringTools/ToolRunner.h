#pragma once

#include "EngineeringTools/EngineeringToolsEnvironment.h"
#include "Platform/AccountIdentity.h"
#include "Platform/HeldFolder.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// Runs the developer tools the probes ask about one home, as the account that owns that home
// would see them, so that asking changes nothing and hands nobody this process's rights:
// - the tools run as that account: as this process when it is that account, with that
//   account's rights alone when this process runs as root for another, and not at all
//   otherwise;
// - with that account's own home and environment, its search path cut to the folders no other
//   account controls, and only programs that account may trust (ProgramTrust); another
//   account's tools get an environment made for it, with nothing of this process's but the
//   search path and the locale;
// - update checks, telemetry and prompts are off, nothing is fetched from the network, and
//   caches, logs and temporary files go to a private folder (mode 0700) of that account that
//   lives as long as the runner.
// run() may be called from several threads at once. A tool that cannot be asked (not run for
// this account, the private folder could not be made or is gone, the tool could not be started)
// is noted, so that the scan can say why what it lists is incomplete.
class ToolRunner {
public:
    // Tools of another account, which may not end or stop printing, are given this long and
    // this much output.
    static constexpr std::chrono::seconds kAnotherAccountTimeout{60};
    static constexpr qint64 kAnotherAccountOutputLimit = 16 * 1024 * 1024;

    // Makes the private folder: in the environment's temporary folder, reached through that
    // folder's descriptor, for this process's own account; in the shared one, for another.
    ToolRunner(const EngineeringToolsEnvironment& environment, const QString& homeFolder);
    ~ToolRunner();
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    // Whether the home belongs to the account this process runs as: what lies in it is this
    // process's own to run.
    bool isProcessHome() const { return m_processHome; }

    // The program's output as the process runner gives it. Nothing, without running it, when the
    // tools are not run for this home, the private folder could not be made or is gone, or the
    // program is not one the account may trust.
    std::optional<QString> run(const QString& executable, const QStringList& arguments) const;
    // Whether run() would start `executable`; when not, why is noted.
    bool mayRun(const QString& executable) const;
    // The program `name` as the account's search path finds it.
    std::optional<QString> find(const QString& name) const;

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
    void makeFolderOfAnotherAccount(const EngineeringToolsEnvironment& environment);

    bool m_processHome = false;
    // The account the tools run as, when it is another than this process's.
    std::optional<AccountIdentity> m_account;
    // Why no tool runs for this home at all; empty when they may.
    QString m_unasked;
    HeldFolder m_temporary;
    HeldFolder m_folder;
    // Held on another account's folder while it is in use, so that no start of its own clears it.
    int m_lock = -1;
    QProcessEnvironment m_environment;
    mutable QMutex m_mutex;
    mutable QString m_problem;
};

} // namespace zuvo
