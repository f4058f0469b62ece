#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

namespace zuvo::test {

// A system bus of the test's own: a dbus-daemon listening in a temporary folder, with the
// project's bus policy for the privileged helper and, when asked, the helper from the build
// tree as an activatable service, which the daemon then starts as root on the first call.
// While it lives, DBUS_SYSTEM_BUS_ADDRESS points at it, in this process and in those it starts.
//
// Anyone on the machine may connect, so a test can call from an unprivileged account. Root may
// own the authorisation service's name, for a fake one.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(bool helperActivatable = true);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // How long a client's probe waits for the helper's answer here: the bus starts the helper on
    // the first call, which on a loaded machine takes longer than the probe's half second.
    static constexpr std::chrono::seconds kHelperStartTime{15};

    bool isRunning() const { return m_running; }
    const QString& address() const { return m_address; }

    // A connection of the test's own to this bus, by a name unique in the process.
    QDBusConnection connect(const QString& name) const;

    // The process id of the bus name's owner; 0 when it has none.
    quint32 ownerProcess(const QString& busName) const;

private:
    void stopProcess(qint64 pid) const;

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
    bool m_running = false;
};

} // namespace zuvo::test
