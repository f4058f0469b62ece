/*
 * Opens a new, uniquely named connection to the system bus on every connect() call and hands it to
 * a DBusHelperConnection, or logs the bus error and returns nothing.
 */
#include "Helpers/DBusHelperConnector.h"

#include "Helpers/DBusHelperConnection.h"
#include "Platform/Log.h"

#include <QDBusConnection>

#include <atomic>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcHelperBus, "HelperInstaller")

std::shared_ptr<ZuvoHelperProtocol> DBusHelperConnector::connect()
{
    static std::atomic<quint64> connections{0};
    const QString address = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")
        ? qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")
        : QString::fromLatin1(kDefaultSystemBus);
    // The counter gives each connection its own name, e.g. zuvo-helper-client-1 and then -2,
    // because connectToBus hands back an existing connection that has the same name.
    const QString name = QStringLiteral("zuvo-helper-client-%1").arg(++connections);
    const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        qCInfo(lcHelperBus, "No system bus for the privileged helper: %s",
               Log::privateUtf8(bus.lastError().message()).constData());
        // Releases the name that the failed connection was registered under.
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    return std::make_shared<DBusHelperConnection>(bus);
}

} // namespace zuvo
