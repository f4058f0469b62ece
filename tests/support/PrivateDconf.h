#pragma once

#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zuvo::test {

// Desktop settings of a test's own: a session bus of the test's own with a dconf service on it,
// and a settings database below `configFolder` (as XDG_CONFIG_HOME: the database is
// <configFolder>/dconf/user). Nothing reaches the user's own settings or session. environment()
// is what a process needs to use them; applyToThisProcess() puts it into this process's
// environment until the object goes.
class PrivateDconf {
public:
    explicit PrivateDconf(const QString& configFolder);
    ~PrivateDconf();
    PrivateDconf(const PrivateDconf&) = delete;
    PrivateDconf& operator=(const PrivateDconf&) = delete;

    bool isRunning() const { return m_running; }
    const QProcessEnvironment& environment() const { return m_environment; }
    void applyToThisProcess();

    // Runs dconf with `arguments` (and `input` on its standard input) in this environment; its
    // output, or nothing when it failed.
    std::optional<QByteArray> dconf(const QStringList& arguments, const QByteArray& input = {}) const;

private:
    bool waitForService(const QString& address) const;

    TempDir m_dir;
    PrivateSessionBus m_bus;
    QProcess m_service;
    QProcessEnvironment m_environment;
    bool m_running = false;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_replaced;
};

} // namespace zuvo::test
