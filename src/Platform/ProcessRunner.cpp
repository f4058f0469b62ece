#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QProcess>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The programs runs of this process wait for, each by a descriptor that names that process and
// no later one with its number. Never destroyed: threads may still run programs while the
// process exits.
struct RunningPrograms {
    std::mutex lock;
    std::vector<int> descriptors;
};

RunningPrograms& runningPrograms()
{
    static RunningPrograms* const running = new RunningPrograms;
    return *running;
}

// One program in `runningPrograms()` while it runs.
class RunningProgram {
public:
    explicit RunningProgram(qint64 pid)
        : m_descriptor(pid > 0 ? int(::syscall(SYS_pidfd_open, pid_t(pid), 0)) : -1)
    {
        if (m_descriptor < 0)
            return;
        RunningPrograms& running = runningPrograms();
        const std::lock_guard locked(running.lock);
        running.descriptors.push_back(m_descriptor);
    }
    ~RunningProgram()
    {
        if (m_descriptor < 0)
            return;
        RunningPrograms& running = runningPrograms();
        const std::lock_guard locked(running.lock);
        std::erase(running.descriptors, m_descriptor);
        ::close(m_descriptor);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

private:
    const int m_descriptor;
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
    process.start(standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        outcome.errorDescription = process.errorString();
        return outcome;
    }
    const RunningProgram running(process.processId());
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
        process.kill();
        process.waitForFinished(-1);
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
    // A thread that ran a program may hold the lock for a moment; one that never lets it go is
    // not waited for past the limit.
    std::unique_lock locked(running.lock, std::defer_lock);
    while (!locked.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const int descriptor : running.descriptors)
        ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
    // A descriptor becomes readable once its process has ended.
    for (const int descriptor : running.descriptors) {
        pollfd ended{descriptor, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ::poll(&ended, 1, int(std::max<qint64>(left.count(), 0)));
    }
}

} // namespace zuvo
