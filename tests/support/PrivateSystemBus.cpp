/*
 * Starts dbus-daemon with a system-bus configuration written into a temporary folder, with its
 * socket in that folder. DBUS_SYSTEM_BUS_ADDRESS is pointed at it, and the old value is kept for
 * the destructor to restore. The service folder is either the build's, so the bus can start the
 * helper on demand, or an empty folder, so it starts nothing. m_running needs both a printed line
 * and the socket file. The destructor ends the process that owns the helper's name, then stops the
 * daemon, then restores the variable.
 */
#include "support/PrivateSystemBus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>

namespace zuvo::test {

namespace {

using namespace std::chrono_literals;

// The default policy of a system bus: no one owns or calls anything unless a policy file
// punches the hole. The project's own policy file is included as installed.
QByteArray busConfiguration(const QString& socket, const QString& services)
{
    // %1 is the socket path, %2 the service folder and %3 the installed policy file; it is
    // included after the default policy.
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
  </policy>
  <include>%3</include>
</busconfig>
)")
        .arg(socket, services, QStringLiteral(ZUVO_HELPER_BUS_POLICY))
        .toUtf8();
}

} // namespace

PrivateSystemBus::PrivateSystemBus(bool helperActivatable)
{
    // Whether the variable was set is kept apart from its value, so an empty value is restored as
    // empty rather than unset.
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Other accounts reach the socket through this folder.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
    QString services = QStringLiteral(ZUVO_TEST_BUS_SERVICES);
    if (!helperActivatable) {
        services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    // On failure the daemon is never started and m_running stays false, so the destructor only
    // restores the variable.
    if (!file.open(QIODevice::WriteOnly) || file.write(busConfiguration(socket, services)) < 0) {
        ADD_FAILURE() << "cannot write the bus configuration";
        return;
    }
    file.close();

    m_address = QStringLiteral("unix:path=") + socket;
    // Set before the daemon starts: the helper it starts inherits it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // The daemon prints its address once it takes connections; the socket's file is there a
    // moment before.
    m_daemon.setArguments({QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address"),
                           QStringLiteral("--config-file=") + config});
    m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("daemon.log")));
    m_daemon.start();
    if (!m_daemon.waitForStarted()) {
        ADD_FAILURE() << "cannot start dbus-daemon: " << m_daemon.errorString().toStdString();
        return;
    }
    QByteArray printed;
    // Reads until a newline arrives; each wait allows 5 s of silence.
    while (!printed.contains('\n') && m_daemon.waitForReadyRead(5000))
        printed += m_daemon.readAllStandardOutput();
    m_running = printed.contains('\n') && QFileInfo::exists(socket);
    EXPECT_TRUE(m_running) << "the private bus did not come up";
}

PrivateSystemBus::~PrivateSystemBus()
{
    // The lookup needs a working bus; ownerProcess() gives 0 when no one owns the name, which
    // skips the stop.
    if (m_running) {
        // The helper the bus started goes first, then the bus.
        if (const quint32 helper = ownerProcess(QStringLiteral("com.veltrano.zuvo.helper")))
            stopProcess(helper);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Same sequence as SIGTERM then SIGKILL, but the final wait uses the default timeout.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    if (m_hadPreviousAddress)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

QDBusConnection PrivateSystemBus::connect(const QString& name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

quint32 PrivateSystemBus::ownerProcess(const QString& busName) const
{
    // One fixed connection name, removed again at the end so the next call can reuse it.
    const QString name = QStringLiteral("zuvo-test-bus-lookup");
    quint32 pid = 0;
    {
        QDBusConnection bus = connect(name);
        if (bus.isConnected() && bus.interface()) {
            const QDBusReply<uint> reply = bus.interface()->servicePid(busName);
            // An invalid reply, for instance a name with no owner, leaves pid at 0.
            if (reply.isValid())
                pid = reply.value();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return pid;
}

void PrivateSystemBus::stopProcess(qint64 pid) const
{
    // Ended once it is gone or only waits for the bus to collect its status.
    const auto running = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // An unreadable stat file counts as the process being gone.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        // The state letter is two characters after the last ')', since the command name in
        // parentheses may itself hold ')'. For "123 (a) b) S ...", the last ')' is at index 9, so
        // the state is at 11, 'S'.
        const qsizetype state = fields.lastIndexOf(')') + 2;
        return state < fields.size() && fields.at(state) != 'Z' && fields.at(state) != 'X';
    };
    ::kill(pid_t(pid), SIGTERM);
    // Checks up to 200 times, 10 ms apart (about 2 s), before sending SIGKILL.
    for (int i = 0; i < 200 && running(); ++i)
        QThread::msleep(10);
    if (running())
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace zuvo::test
