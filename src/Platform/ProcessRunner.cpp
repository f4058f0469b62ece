#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QProcess>
#include <QStringDecoder>

namespace zuvo {

std::optional<QString> ProcessRunner::run(const QString& executable, const QStringList& arguments,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    // A relative name would be looked up on PATH, which is not ours to trust.
    if (!QDir::isAbsolutePath(executable))
        return std::nullopt;

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return std::nullopt;

    // waitForFinished keeps draining standard output, so a chatty child never blocks on a
    // full pipe.
    const int limit = timeout ? int(std::min<qint64>(timeout->count(), std::numeric_limits<int>::max())) : -1;
    if (!process.waitForFinished(limit)) {
        process.kill();
        process.waitForFinished(-1);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;

    const QByteArray output = process.readAllStandardOutput();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(output);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace zuvo
