#pragma once

#include "support/TempDir.h"

#include <QProcess>
#include <QString>

namespace zuvo::test {

// A session bus of the test's own: a dbus-daemon listening in a temporary folder that anyone
// may own a name on and that starts no service by itself. Stopped when the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // What DBUS_SESSION_BUS_ADDRESS names it by; empty when it did not start.
    const QString& address() const { return m_address; }

    // Ends `process`, asking first and then forcing it.
    static void stop(QProcess& process);

private:
    TempDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace zuvo::test
