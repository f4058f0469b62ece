#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <sys/types.h>

namespace zuvo::test {

// One run of the peer program (tests/tools/TransferPeer.cpp), whose JSON lines are read as
// they come.
class Peer {
public:
    // Run as the account of `runAs` (user and group id) when given, as this process otherwise.
    Peer(const QString& logFile, const QStringList& arguments, const QProcessEnvironment& environment,
         std::optional<std::pair<uid_t, gid_t>> runAs = std::nullopt);
    ~Peer();

    // Reads lines until `stop` holds for one of them or the program ends; true when it held.
    bool readUntil(const std::function<bool(const QJsonObject&)>& stop, std::chrono::milliseconds timeout);
    // Waits for the program to end; its exit status, or -1 when it did not end in time.
    int finish(std::chrono::milliseconds timeout);
    void kill();
    // Asks the program to end, as a service manager or the end of the session does (SIGTERM).
    void askToEnd();
    // Stops the program where it is, as SIGSTOP does, and lets it go on.
    void stop();
    void resume();
    std::optional<QJsonObject> result() const;
    // The largest count of received bytes shown for one file.
    qint64 bytesShownFor(const QString& file) const;

private:
    QProcess m_process;
    QList<QJsonObject> m_lines;
};

} // namespace zuvo::test
