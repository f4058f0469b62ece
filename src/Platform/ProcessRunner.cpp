#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QProcess>

namespace zuvo {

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

} // namespace zuvo
