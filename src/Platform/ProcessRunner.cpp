#include "Platform/ProcessRunner.h"

#include "Platform/ProgramTrust.h"

#include <QDir>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <grp.h>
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

// One program to run and how.
struct Request {
    QString executable;
    QStringList arguments;
    std::optional<std::chrono::milliseconds> timeout;
    QProcessEnvironment environment;
    std::optional<QByteArray> standardInput;
    // Whom it runs as when not as this process.
    const AccountIdentity* account = nullptr;
    std::optional<qint64> outputLimit;
};

// What is left of the time until `deadline`, for Qt's waits: -1 without one.
int millisecondsLeft(const std::optional<Deadline>& deadline)
{
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return int(std::clamp<qint64>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Waits until the program ends; false when it did not by `deadline`, or printed more than
// `outputLimit` (`printedTooMuch` then set).
bool waitForEnd(QProcess& process, const std::optional<Deadline>& deadline, std::optional<qint64> outputLimit,
                bool& printedTooMuch)
{
    if (!outputLimit)
        return process.waitForFinished(millisecondsLeft(deadline));
    // Read as it comes, so that what it printed is weighed before it fills the memory.
    for (;;) {
        if (process.bytesAvailable() > *outputLimit) {
            printedTooMuch = true;
            return false;
        }
        if (process.state() == QProcess::NotRunning)
            return true;
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            return false;
        if (!process.waitForReadyRead(left)) {
            // Ended, out of time, or done printing: what is left is the wait for its end.
            const bool ended =
                process.state() == QProcess::NotRunning || process.waitForFinished(millisecondsLeft(deadline));
            printedTooMuch = process.bytesAvailable() > *outputLimit;
            return ended && !printedTooMuch;
        }
    }
}

// Takes on `account` in the child, before the program starts: its groups first, while this
// process may still change them. What this process holds open stays behind.
std::function<void()> becoming(const AccountIdentity& account)
{
    return [uid = account.uid, gid = account.gid, groups = account.groups] {
        ::setsid();
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0)
            ::_exit(127);
    };
}

ProcessOutcome runProgram(const Request& request)
{
    ProcessOutcome outcome;
    // A relative name would be looked up on PATH, which is not ours to trust.
    if (!QDir::isAbsolutePath(request.executable)) {
        outcome.errorDescription = QStringLiteral("Not an absolute path: ") + request.executable;
        return outcome;
    }
    const QString searchPath = request.environment.inheritsFromParent()
        ? qEnvironmentVariable("PATH")
        : request.environment.value(QStringLiteral("PATH"));
    const uid_t runner = request.account ? request.account->uid : ::geteuid();
    if (const auto refusal = ProgramTrust::refusal(request.executable, runner, searchPath)) {
        outcome.errorDescription = *refusal;
        return outcome;
    }

    QProcess process;
    process.setProgram(request.executable);
    process.setArguments(request.arguments);
    process.setProcessEnvironment(request.environment);
    if (!request.standardInput)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (request.account) {
        process.setWorkingDirectory(QStringLiteral("/"));
        process.setChildProcessModifier(becoming(*request.account));
    } else {
        // A session of its own, whose group holds what it starts: a wrapper's tool, a shell's jobs.
        process.setChildProcessModifier([] { ::setsid(); });
    }
    pid_t group = 0;
    {
        // Started and noted at once, so that the end of the process finds every program.
        RunningPrograms& running = runningPrograms();
        const std::lock_guard locked(running.lock);
        if (running.ending) {
            outcome.errorDescription = QStringLiteral("The application is ending");
            return outcome;
        }
        process.start(request.standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        if (!process.waitForStarted(-1)) {
            outcome.errorDescription = process.errorString();
            return outcome;
        }
        group = pid_t(process.processId());
        running.groups.push_back(group);
    }
    const RunningGroup running(group);
    if (request.standardInput) {
        // Written while the program is waited for below; closing ends its input.
        process.write(*request.standardInput);
        process.closeWriteChannel();
    }

    // The waits keep draining standard output, so a chatty child never blocks on a full pipe.
    std::optional<Deadline> deadline;
    if (request.timeout)
        deadline = std::chrono::steady_clock::now() + *request.timeout;
    bool printedTooMuch = false;
    if (!waitForEnd(process, deadline, request.outputLimit, printedTooMuch)) {
        outcome.ending = printedTooMuch ? ProcessOutcome::Ending::printedTooMuch : ProcessOutcome::Ending::timedOut;
        outcome.errorDescription = printedTooMuch
            ? QStringLiteral("it printed more than %1 bytes").arg(*request.outputLimit)
            : process.errorString();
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
    return runProgram({executable, arguments, timeout, environment, standardInput});
}

ProcessOutcome ProcessRunner::executeAs(const AccountIdentity& account, const QString& executable,
                                        const QStringList& arguments, const QProcessEnvironment& environment,
                                        std::chrono::milliseconds timeout, qint64 outputLimit)
{
    // Only root becomes another account; any other process runs the program as itself.
    if (::geteuid() != 0 && account.uid != ::geteuid()) {
        ProcessOutcome outcome;
        outcome.errorDescription = QStringLiteral("Only root can run a program as %1").arg(account.name);
        return outcome;
    }
    const bool another = account.uid != ::geteuid();
    return runProgram({executable, arguments, timeout, environment, std::nullopt, another ? &account : nullptr,
                       outputLimit});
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
