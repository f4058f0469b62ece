/*
 * Starts the peer program, either directly or through setpriv under another user and group id,
 * with sanitizer settings added to its environment and its standard error appended to the log
 * file. readUntil parses each standard-output line as a JSON object and keeps every one in
 * m_lines, which result() and bytesShownFor() then search. finish drains whatever is left once the
 * program ends, signals pause, resume or end it, and the destructor kills one still running.
 */
#include "tools/PeerProcess.h"

#include "support/SanitizerReports.h"

#include <QJsonDocument>

#include <algorithm>

#include <signal.h>
#include <sys/types.h>

namespace zuvo::test {

using namespace std::chrono_literals;

Peer::Peer(const QString& logFile, const QStringList& arguments, const QProcessEnvironment& environment,
           std::optional<std::pair<uid_t, gid_t>> runAs)
{
    if (runAs) {
        // setpriv is started as root and takes the account's ids only then.
        m_process.setProgram(QStringLiteral("/usr/bin/setpriv"));
        m_process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(runAs->first),
                                           QStringLiteral("--regid=%1").arg(runAs->second),
                                           QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                           QStringLiteral(ZUVO_TRANSFER_PEER)}
                               + arguments);
    } else {
        m_process.setProgram(QStringLiteral(ZUVO_TRANSFER_PEER));
        m_process.setArguments(arguments);
    }
    QProcessEnvironment withReports = environment;
    SanitizerReports::addTo(withReports);
    m_process.setProcessEnvironment(withReports);
    m_process.setStandardErrorFile(logFile, QIODevice::Append);
    m_process.start();
}

Peer::~Peer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

bool Peer::readUntil(const std::function<bool(const QJsonObject&)>& stop, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (m_process.canReadLine()) {
            // A line that is not a JSON object becomes an empty object; it is still kept, but it
            // matches no event.
            const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
            m_lines.append(line);
            if (stop && stop(line))
                return true;
        }
        // Checked only after draining, so lines buffered before the end are still read; the
        // deadline is tested between 100 ms waits, so a call can overrun it by about that much.
        if (m_process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline)
            return false;
        m_process.waitForReadyRead(100);
    }
}

int Peer::finish(std::chrono::milliseconds timeout)
{
    readUntil({}, timeout);
    // This wait comes on top of readUntil's, so the whole call can last up to twice the timeout.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(int(timeout.count())))
        return -1;
    // With 0 ms, one pass picks up lines that arrived between the first read and the end.
    readUntil({}, 0ms);
    // A crash or kill gives -1, just as a timeout does.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void Peer::kill()
{
    m_process.kill();
    m_process.waitForFinished(10'000);
}

void Peer::askToEnd()
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
}

void Peer::stop()
{
    ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void Peer::resume()
{
    ::kill(pid_t(m_process.processId()), SIGCONT);
}

std::optional<QJsonObject> Peer::result() const
{
    for (const QJsonObject& line : m_lines) {
        // If several result lines came, the first one wins.
        if (line["event"] == "result")
            return line;
    }
    return std::nullopt;
}

qint64 Peer::bytesShownFor(const QString& file) const
{
    qint64 most = 0;
    for (const QJsonObject& line : m_lines) {
        if (line["event"] == "progress" && line["file"] == file)
            most = std::max(most, qint64(line["fileBytes"].toDouble()));
    }
    return most;
}

} // namespace zuvo::test
