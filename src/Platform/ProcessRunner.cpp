#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QProcess>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace zuvo {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// How long what is left of a program is given to end after SIGTERM, before SIGKILL; and how
// long, after SIGKILL, the system is given to take it away.
constexpr std::chrono::milliseconds kTermLimit{1'000};
constexpr std::chrono::milliseconds kKillLimit{1'000};
constexpr std::chrono::milliseconds kPollPause{2};

// The process groups of the programs runs of this process started, each until nothing of it is
// left, and whether the process is ending, after which no program starts. Never destroyed:
// threads may still run programs while the process exits.
struct RunningPrograms {
    std::mutex lock;
    std::vector<pid_t> groups;
    bool ending = false;
};

RunningPrograms& runningPrograms()
{
    static RunningPrograms* const running = new RunningPrograms;
    return *running;
}

// A program runs as the leader of a session, so its group is its process id. A group left only
// with processes this one may not signal (another account's, under a reused number) cannot be
// ended from here, and is not waited for.
bool hasProcesses(pid_t group)
{
    return ::killpg(group, 0) == 0;
}

// Waits until no process of `groups` is left; false when some still are at `deadline`.
bool waitUntilEnded(const std::vector<pid_t>& groups, Deadline deadline)
{
    for (;;) {
        if (std::none_of(groups.cbegin(), groups.cend(), hasProcesses))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPause);
    }
}

// Ends every process of `groups`: SIGTERM, and SIGKILL to what is left after `limit`.
void endGroups(const std::vector<pid_t>& groups, std::chrono::milliseconds limit)
{
    std::vector<pid_t> left;
    std::copy_if(groups.cbegin(), groups.cend(), std::back_inserter(left), hasProcesses);
    if (left.empty())
        return;
    for (const pid_t group : left)
        ::killpg(group, SIGTERM);
    if (waitUntilEnded(left, std::chrono::steady_clock::now() + limit))
        return;
    for (const pid_t group : left)
        ::killpg(group, SIGKILL);
    waitUntilEnded(left, std::chrono::steady_clock::now() + kKillLimit);
}

// One program's group in `runningPrograms()` from its start until nothing of it is left: what
// it started and left running is ended with it.
class RunningGroup {
public:
    explicit RunningGroup(pid_t group)
        : m_group(group)
    {
    }
    ~RunningGroup()
    {
        endGroups({m_group}, kTermLimit);
        RunningPrograms& running = runningPrograms();
        const std::lock_guard locked(running.lock);
        std::erase(running.groups, m_group);
    }
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;

private:
    const pid_t m_group;
};

} // namespace

std::optional<QString> ProcessRunner::run(const QString& executable, const QStringList& arguments,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          const QProcessEnvironment& environment)
{
    const ProcessOutcome outcome = execute(executable, arguments, timeout, environment);
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.utf8Output();
}

ProcessOutcome ProcessRunner::execute(const QString& executable, const QStringList& arguments,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      const QProcessEnvironment& environment,
                                      const std::optional<QByteArray>& standardInput)
{
    ProcessOutcome outcome;
    // A relative name would be looked up on PATH, which is not ours to trust.
    if (!QDir::isAbsolutePath(executable)) {
        outcome.errorDescription = QStringLiteral("Not an absolute path: ") + executable;
        return outcome;
    }

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (!standardInput)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own, whose group holds what it starts: a wrapper's tool, a shell's jobs.
    process.setChildProcessModifier([] { ::setsid(); });
    pid_t group = 0;
    {
        // Started and noted at once, so that the end of the process finds every program.
        RunningPrograms& running = runningPrograms();
        const std::lock_guard locked(running.lock);
        if (running.ending) {
            outcome.errorDescription = QStringLiteral("The application is ending");
            return outcome;
        }
        process.start(standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        if (!process.waitForStarted(-1)) {
            outcome.errorDescription = process.errorString();
            return outcome;
        }
        group = pid_t(process.processId());
        running.groups.push_back(group);
    }
    const RunningGroup running(group);
    if (standardInput) {
        // Written while the program is waited for below; closing ends its input.
        process.write(*standardInput);
        process.closeWriteChannel();
    }

    // waitForFinished keeps draining standard output, so a chatty child never blocks on a
    // full pipe.
    const int limit = timeout ? int(std::min<qint64>(timeout->count(), std::numeric_limits<int>::max())) : -1;
    if (!process.waitForFinished(limit)) {
        outcome.ending = ProcessOutcome::Ending::timedOut;
        outcome.errorDescription = process.errorString();
        ::killpg(group, SIGTERM);
        if (!process.waitForFinished(int(kTermLimit.count()))) {
            ::killpg(group, SIGKILL);
            process.waitForFinished(-1);
        }
        return outcome;
    }
    outcome.ending = process.exitStatus() == QProcess::NormalExit ? ProcessOutcome::Ending::exited
                                                                   : ProcessOutcome::Ending::crashed;
    outcome.exitCode = process.exitCode();
    outcome.standardOutput = process.readAllStandardOutput();
    return outcome;
}

void ProcessRunner::stopRunning(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    RunningPrograms& running = runningPrograms();
    // A thread that starts a program holds the lock for a moment; one that never lets it go is
    // not waited for past the limit.
    std::unique_lock locked(running.lock, std::defer_lock);
    while (!locked.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running.ending = true;
    const std::vector<pid_t> groups = running.groups;
    locked.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    endGroups(groups, std::max(left, std::chrono::milliseconds(0)));
}

} // namespace zuvo
