/*
 * Writes a session-bus configuration into its own temporary folder: the bus listens there, and
 * anyone may own names and send anything. dbus-daemon then runs in the foreground with it. The
 * daemon prints its address as the first line of standard output. The constructor waits up to 10 s
 * for that line, and an empty address means the bus did not start.
 */
#include "support/PrivateSessionBus.h"

namespace zuvo::test {

PrivateSessionBus::PrivateSessionBus()
{
    const QString config = m_dir.write(QStringLiteral("bus.conf"), QByteArray(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)") + m_dir.path().toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--print-address=1"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--nopidfile")});
    if (m_daemon.waitForReadyRead(10'000))
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
}

PrivateSessionBus::~PrivateSessionBus()
{
    stop(m_daemon);
}

void PrivateSessionBus::stop(QProcess& process)
{
    // Asks with SIGTERM, waits 5 s, then kills and waits 5 s more.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace zuvo::test
