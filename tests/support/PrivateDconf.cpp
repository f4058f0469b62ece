/*
 * Sets up dconf for a test: a temporary folder with a runtime folder and a profile naming the
 * "user" database, a PrivateSessionBus, and the dconf service started with those variables laid
 * over the system environment. The constructor then polls the bus until the service's name shows
 * up, and only that sets isRunning(). applyToThisProcess() writes the same variables into this
 * process and records what they replaced, which the destructor puts back after stopping the
 * service. dconf() runs the command-line tool with those variables.
 */
#include "support/PrivateDconf.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace zuvo::test {

namespace {

constexpr const char* kDconfService = "/usr/libexec/dconf-service";
constexpr const char* kDconf = "/usr/bin/dconf";

} // namespace

PrivateDconf::PrivateDconf(const QString& configFolder)
{
    const QString runtime = m_dir.mkdir(QStringLiteral("run"), 0700);
    const QString profile = m_dir.write(QStringLiteral("user.profile"), "user-db:user\n");
    // Every early return leaves m_running false; the failure is only reported, so the test goes
    // on.
    if (!m_bus.isRunning()) {
        ADD_FAILURE() << "the private session bus did not start";
        return;
    }
    const QString& address = m_bus.address();

    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_environment.insert(QStringLiteral("DCONF_PROFILE"), profile);

    // The system environment is kept, such as PATH, while the bus, config, runtime folder and
    // profile are the private ones.
    QProcessEnvironment serviceEnvironment = QProcessEnvironment::systemEnvironment();
    serviceEnvironment.insert(m_environment);
    m_service.setProcessEnvironment(serviceEnvironment);
    m_service.setStandardOutputFile(QProcess::nullDevice());
    m_service.setStandardErrorFile(QProcess::nullDevice());
    m_service.start(QString::fromLatin1(kDconfService), {});
    if (!m_service.waitForStarted(10'000)) {
        ADD_FAILURE() << "the dconf service did not start (Debian's dconf-service)";
        return;
    }
    m_running = waitForService(address);
    EXPECT_TRUE(m_running) << "the dconf service did not join the private bus";
}

PrivateDconf::~PrivateDconf()
{
    // The service stops here; the bus and the folder go after the body, as members are destroyed
    // in reverse order.
    PrivateSessionBus::stop(m_service);
    for (const auto& [name, value] : m_replaced) {
        // A variable that was not set before is unset again rather than left empty.
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void PrivateDconf::applyToThisProcess()
{
    for (const QString& key : m_environment.keys()) {
        const QByteArray name = key.toUtf8();
        // nullopt marks a variable that was unset, as opposed to one set to an empty value.
        m_replaced.append({name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt});
        qputenv(name.constData(), m_environment.value(key).toUtf8());
    }
}

std::optional<QByteArray> PrivateDconf::dconf(const QStringList& arguments, const QByteArray& input) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(m_environment);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(kDconf), arguments);
    if (!process.waitForStarted(10'000))
        return std::nullopt;
    process.write(input);
    // Closing the write channel gives the tool end of input after `input`.
    process.closeWriteChannel();
    // nullopt on a timeout, a crash or a non-zero exit; standard error is discarded.
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

bool PrivateDconf::waitForService(const QString& address) const
{
    // The object's address in the name keeps two instances in one process from sharing a named
    // connection.
    const QString name = QStringLiteral("zuvo-test-dconf-%1").arg(quintptr(this));
    bool owned = false;
    {
        // The inner scope drops this QDBusConnection before disconnectFromBus() removes the name.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms for up to 10 s, giving up early if the connection drops.
        while (bus.isConnected() && bus.interface() && waited.elapsed() < 10'000) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("ca.desrt.dconf"))) {
                owned = true;
                break;
            }
            QThread::msleep(20);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return owned;
}

} // namespace zuvo::test
